// Device files and HID class functions: the kernel's refusals on real paths
// of this machine, and the hidraw ioctls against fake nodes.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <linux/hidraw.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/winapi.h"
#include "tests/support/fake_hidraw.h"
#include "tests/support/temp_tree.h"

namespace {

HANDLE Open(const std::string& path) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}


// Paths that are no hidraw device fail as a missing path does, and nothing
// but a hidraw node is ever opened.
TEST(CreateFileOnThisMachine, AnythingButAHidrawNodeFailsLikeAMissingPath) {
  TempTree tree;
  tree.Write("plain-file", "x");
  for (std::string path : {tree.path() + "/nothing-here", tree.path() + "/plain-file", tree.path(),
                           std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

TEST(CreateFileOnThisMachine, OnlyOpenExistingIsAccepted) {
  EXPECT_EQ(CreateFileA("/dev/null", 0, 0, nullptr, 2 /* CREATE_ALWAYS */, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileA(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A node of the hidraw driver with no device behind it (unplugged between
// listing and opening) fails like a missing path; one the user may not open
// fails with access denied, which `keyurl list` turns into its udev hint.
TEST(CreateFileOnThisMachine, HidrawNodeWithoutDeviceAndWithoutPermission) {
  long major_number = HidrawMajor();
  // Labelled root: it makes device nodes, of the hidraw driver's number.
  ASSERT_EQ(geteuid(), 0u) << "makes device nodes: run as root";
  ASSERT_GE(major_number, 0) << "the hidraw driver is not loaded (modprobe hidraw)";
  TempTree tree;
  std::string node = tree.path() + "/hidraw250";
  ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(major_number, 250)), 0);
  EXPECT_EQ(Open(node), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  chmod(tree.path().c_str(), 0755);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    HANDLE h = Open(node);
    _exit(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unprivileged open did not report access denied";
}

class FakeDevice : public testing::Test {
 protected:
  void TearDown() override { RemoveFakeNodes(); }

  static FakeNode KeyNode(KeyModel* key) {
    FakeNode node;
    node.path = "/dev/hidraw7";
    node.descriptor = KeyDescriptor();
    node.vendor = static_cast<std::int16_t>(0x3689);
    node.product = static_cast<std::int16_t>(0x8762);  // negative as hidraw gives it
    node.key = key;
    return node;
  }

  KeyModel key;
};

TEST_F(FakeDevice, NodeThatGivesNoDescriptorFailsAndIsClosedAgain) {
  FakeNode node = KeyNode(&key);
  node.not_hid = true;
  InstallFakeNodes({node});
  EXPECT_EQ(Open(node.path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FakeNodeStats().opens, 1);
  EXPECT_EQ(FakeNodeStats().open_fds, 0);
}

TEST_F(FakeDevice, OpenErrorsBecomeWindowsErrors) {
  struct Case {
    int error;
    DWORD expected;
  };
  for (Case c : {Case{EACCES, ERROR_ACCESS_DENIED}, Case{EPERM, ERROR_ACCESS_DENIED},
                 Case{ENOENT, ERROR_FILE_NOT_FOUND}, Case{ENODEV, ERROR_FILE_NOT_FOUND},
                 Case{EIO, ERROR_GEN_FAILURE}}) {
    FakeNode node = KeyNode(&key);
    node.open_errno = c.error;
    InstallFakeNodes({node});
    EXPECT_EQ(Open(node.path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.expected) << c.error;
  }
}

TEST_F(FakeDevice, AttributesMaskTheSignedIdsOfHidraw) {
  struct Ids {
    std::uint16_t vendor, product;
  };
  for (Ids ids : {Ids{0x3689, 0x8762}, Ids{0x8000, 0xFFFF}, Ids{0x0001, 0x7FFF}}) {
    FakeNode node = KeyNode(&key);
    node.vendor = static_cast<std::int16_t>(ids.vendor);
    node.product = static_cast<std::int16_t>(ids.product);
    InstallFakeNodes({node});
    HANDLE h = Open(node.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.Size, sizeof attributes);
    EXPECT_EQ(attributes.VendorID, ids.vendor);
    EXPECT_EQ(attributes.ProductID, ids.product);
    EXPECT_TRUE(CloseHandle(h));
  }
  EXPECT_EQ(FakeNodeStats().open_fds, 0);
}

TEST_F(FakeDevice, CapsComeFromTheNodesReportDescriptor) {
  struct Case {
    std::vector<std::uint8_t> descriptor;
    USHORT feature, input;
  };
  for (const Case& c : {Case{KeyDescriptor(), 21, 0}, Case{MouseDescriptor(), 0, 4}}) {
    FakeNode node = KeyNode(&key);
    node.descriptor = c.descriptor;
    InstallFakeNodes({node});
    HANDLE h = Open(node.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(h, &preparsed));
    HIDP_CAPS caps;
    ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.FeatureReportByteLength, c.feature);
    EXPECT_EQ(caps.InputReportByteLength, c.input);
    EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
    // Freed data is not read again.
    EXPECT_NE(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_FALSE(HidD_FreePreparsedData(preparsed));
    EXPECT_TRUE(CloseHandle(h));
  }
}

TEST_F(FakeDevice, MalformedDescriptorGivesNoPreparsedData) {
  FakeNode node = KeyNode(&key);
  node.descriptor = {0x06, 0x00, 0xFF, 0xA1, 0x01};  // collection never closed
  InstallFakeNodes({node});
  HANDLE h = Open(node.path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  EXPECT_FALSE(HidD_GetPreparsedData(h, &preparsed));
  EXPECT_EQ(preparsed, nullptr);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FakeDevice, FeatureReportsMoveExactlyTheLengthGivenAndSurviveInterruptions) {
  FakeNode node = KeyNode(&key);
  node.interrupts = 2;  // each ioctl is interrupted twice before it goes through
  InstallFakeNodes({node});
  HANDLE h = Open(node.path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  unsigned char request[21] = {2, 0x05};  // type query
  ASSERT_TRUE(HidD_SetFeature(h, request, sizeof request));
  key.type = 3;
  // The type is answered as it was when the query arrived.
  unsigned char answer[21] = {1};
  ASSERT_TRUE(HidD_GetFeature(h, answer, sizeof answer));
  EXPECT_EQ(answer[0], 0);
  EXPECT_TRUE(CloseHandle(h));

  FakeStats stats = FakeNodeStats();
  EXPECT_EQ(stats.feature_calls, 6);  // 2 interrupted + 1 done, twice
  ASSERT_EQ(stats.feature_requests.size(), 2u);
  EXPECT_EQ(stats.feature_requests[0], static_cast<unsigned long>(HIDIOCSFEATURE(21)));
  EXPECT_EQ(stats.feature_requests[1], static_cast<unsigned long>(HIDIOCGFEATURE(21)));
  // The key took the whole request, once, and answered with a whole report.
  ASSERT_EQ(stats.exchanges.size(), 2u);
  std::string query = "> 02 05";
  for (int i = 2; i < 21; ++i) query += " 00";
  EXPECT_EQ(stats.exchanges[0], query);
  EXPECT_EQ(stats.exchanges[1].size(), 1 + 21 * 3u);
}

TEST_F(FakeDevice, FailedExchangesReturnFalseAndNothingCrosses) {
  FakeNode node = KeyNode(&key);
  node.feature_errno = EPIPE;
  InstallFakeNodes({node});
  HANDLE h = Open(node.path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  unsigned char report[21] = {2, 0x05};
  EXPECT_FALSE(HidD_SetFeature(h, report, sizeof report));
  EXPECT_FALSE(HidD_GetFeature(h, report, sizeof report));
  // Lengths the ioctl cannot carry never reach the kernel.
  EXPECT_FALSE(HidD_SetFeature(h, report, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The ioctl's size field holds 14 bits: 16383 bytes is the longest report
  // that reaches the kernel (which fails it here), 16384 never does.
  std::vector<unsigned char> huge(1 << 14);
  EXPECT_FALSE(HidD_SetFeature(h, huge.data(), (1 << 14) - 1));
  EXPECT_EQ(FakeNodeStats().feature_calls, 3) << "the longest report the ioctl carries was refused";
  EXPECT_FALSE(HidD_SetFeature(h, huge.data(), 1 << 14));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FakeNodeStats().feature_calls, 3);
  EXPECT_TRUE(FakeNodeStats().exchanges.empty());
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FakeDevice, ClosedAndForeignHandlesAreRefused) {
  InstallFakeNodes({KeyNode(&key)});
  HANDLE h = Open("/dev/hidraw7");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  unsigned char report[21] = {2};
  EXPECT_FALSE(HidD_SetFeature(h, report, sizeof report));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int not_a_handle = 0;
  HIDD_ATTRIBUTES attributes;
  EXPECT_FALSE(HidD_GetAttributes(&not_a_handle, &attributes));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(FakeNodeStats().open_fds, 0);
}

// The version comes from the USB device above the node, found in sysfs
// through the node's device number: /sys/dev/char/M:m/device is the HID
// device, two levels below the USB device that has bcdDevice, which the
// kernel writes in hexadecimal. Any character device's numbers serve, so the
// node here is /dev/null: no root and no hidraw driver are needed.
TEST_F(FakeDevice, VersionIsTheUsbDevicesBcdDeviceInHexadecimal) {
  struct stat null_device;
  ASSERT_EQ(stat("/dev/null", &null_device), 0);
  ASSERT_TRUE(S_ISCHR(null_device.st_mode));
  const std::string number =
      std::to_string(major(null_device.st_rdev)) + ":" + std::to_string(minor(null_device.st_rdev));
  struct Case {
    const char* bcd_device;  // nullptr: the file is missing
    USHORT version;
  };
  for (Case c : {Case{"0123\n", 0x0123}, Case{"1a2f\n", 0x1A2F}, Case{"0010\n", 0x0010},
                 Case{"ffff\n", 0xFFFF}, Case{"10000\n", 0}, Case{"zz\n", 0}, Case{nullptr, 0}}) {
    SCOPED_TRACE(c.bcd_device == nullptr ? "no bcdDevice" : c.bcd_device);
    TempTree tree;
    std::string usb = "sys/devices/pci0000:00/usb1/1-2";
    std::string hid = usb + "/1-2:1.0/0003:3689:8762.0004";
    if (c.bcd_device != nullptr) tree.Write(usb + "/bcdDevice", c.bcd_device);
    tree.MakeDirectory(hid + "/hidraw/hidraw7");
    tree.MakeDirectory("sys/dev/char");
    ASSERT_EQ(symlink((tree.path() + "/" + hid).c_str(),
                      (tree.path() + "/" + hid + "/hidraw/hidraw7/device").c_str()), 0);
    ASSERT_EQ(symlink((tree.path() + "/" + hid + "/hidraw/hidraw7").c_str(),
                      (tree.path() + "/sys/dev/char/" + number).c_str()), 0);
    FakeNode node = KeyNode(&key);
    node.path = "/dev/null";
    InstallFakeNodes({node});
    keyurl_linux::SetSystemRoot(tree.path().c_str());
    HANDLE h = Open(node.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    EXPECT_TRUE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.VersionNumber, c.version);
    EXPECT_EQ(attributes.VendorID, 0x3689);
    CloseHandle(h);
    keyurl_linux::SetSystemRoot(nullptr);
  }
}

TEST(LastError, IsKeptPerThread) {
  EXPECT_EQ(Open("/nonexistent/x"), INVALID_HANDLE_VALUE);
  ASSERT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  DWORD other = 12345;
  std::thread([&] {
    other = GetLastError();
    CloseHandle(nullptr);  // sets ERROR_INVALID_HANDLE on that thread only
  }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NoWindowsOnlyServices, RegistryFailsAndThereIsNoCleanBoot) {
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), 0);
}

}  // namespace
