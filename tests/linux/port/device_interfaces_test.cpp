// The set of present HID interfaces, read from a fake sysfs tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/winapi.h"
#include "tests/support/fake_hidraw.h"
#include "tests/support/temp_tree.h"

namespace {

// Points the port at a temporary sysfs tree and installs fake nodes for every test, then checks in
// TearDown that listing opened none of them.
class DeviceInterfaces : public testing::Test {
 protected:
  void SetUp() override {
    keyurl_linux::SetSystemRoot(tree.path().c_str());
    // Nothing may be opened while listing: every node here would fail to.
    InstallFakeNodes({});
    // The HID class GUID is the class and interface that every enumeration in these tests asks
    // for.
    HidD_GetHidGuid(&hid);
  }
  void TearDown() override {
    // A listing that opened any node fails here, after the test body.
    EXPECT_EQ(FakeNodeStats().opens, 0);
    RemoveFakeNodes();
    // Passing nullptr puts the root back to "/", as RootIsNeverTakenFromTheEnvironment shows.
    keyurl_linux::SetSystemRoot(nullptr);
  }

  // The paths that the SetupDi calls give, the way discovery asks for them:
  // size query first, then the detail into a buffer of that size.
  std::vector<std::string> EnumeratedPaths() {
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    // Counts members from 0 until enumeration fails; only ERROR_NO_MORE_ITEMS is accepted as that
    // end.
    for (DWORD member = 0;; ++member) {
      SP_DEVICE_INTERFACE_DATA data{};
      data.cbSize = sizeof data;
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid, member, &data)) {
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        break;
      }
      DWORD required = 0;
      // With no buffer and size 0 the call must fail with ERROR_INSUFFICIENT_BUFFER and report the
      // size it needs in required.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      std::vector<char> buffer(required);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
      // cbSize is the fixed size of the structure, not the size of the buffer behind it.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      // One byte short is refused; the size it asked for is enough.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required - 1, nullptr, nullptr));
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
      paths.push_back(detail->DevicePath);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
  }

  TempTree tree;
  GUID hid{};
};

TEST_F(DeviceInterfaces, ListsHidrawNodesInNumericOrderAsDevicePaths) {
  // Added out of order; the expected result puts 10 after 2, so the order is numeric and not by
  // string.
  for (unsigned n : {10u, 2u, 0u, 1u}) tree.AddHidraw(n, 0x046D, 0xC077);
  // Not hidraw nodes: ignored.
  tree.MakeDirectory("sys/class/hidraw/hidraw");
  tree.MakeDirectory("sys/class/hidraw/hidraw3a");
  tree.MakeDirectory("sys/class/hidraw/mouse0");
  std::string dev = tree.path() + "/dev/";
  EXPECT_EQ(EnumeratedPaths(), (std::vector<std::string>{dev + "hidraw0", dev + "hidraw1",
                                                         dev + "hidraw2", dev + "hidraw10"}));
}

TEST_F(DeviceInterfaces, NoHidrawClassMeansNoInterfacesNotAFailure) {
  // The tree has no sys/class/hidraw at all; the set is still valid and simply has no members.
  EXPECT_TRUE(EnumeratedPaths().empty());
}

TEST_F(DeviceInterfaces, OtherClassesAndPlainDeviceSetsAreEmpty) {
  tree.AddHidraw(0, 0x3689, 0x8762);
  GUID other = hid;
  // Flipping one bit of Data1 gives a GUID that differs from the HID class only there.
  other.Data1 ^= 1;
  // A different class with the interface flag, and the HID class without DIGCF_DEVICEINTERFACE:
  // both give a valid, empty set.
  for (auto [guid, flags] : {std::pair{&other, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE},
                             std::pair{&hid, DIGCF_PRESENT}}) {
    HDEVINFO set = SetupDiGetClassDevsA(guid, nullptr, nullptr, flags);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  }
}

// cbSize is the size the caller's headers give the structure: this
// machine's, or the 32-bit x86 one's (28 and 5, as a host written for 32-bit
// Windows fills it in); any other is refused.
TEST_F(DeviceInterfaces, StaleSetsAndWrongSizesAreRefused) {
  tree.AddHidraw(0, 0x3689, 0x8762);
  HDEVINFO set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  // Only 28 and this machine's own size pass; 7, 27 and one byte over the native size are refused.
  for (auto [size, accepted] : {std::pair<DWORD, bool>{7, false}, {27, false}, {28, true},
                                {sizeof data, true}, {sizeof data + 1, false}}) {
    SCOPED_TRACE(testing::Message() << "interface data cbSize " << size);
    data.cbSize = size;
    EXPECT_EQ(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &data), accepted ? 1 : 0);
    if (!accepted) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
  }
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &data));
  char buffer[64];
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
  // For the detail only 5 and the native size are accepted; 1, 4 and 6 are refused.
  for (auto [size, accepted] : {std::pair<DWORD, bool>{1, false}, {4, false}, {5, true}, {6, false},
                                {sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), true}}) {
    SCOPED_TRACE(testing::Message() << "detail cbSize " << size);
    // The buffer is refilled with 0x7F before each try, so an accepted call must write the whole
    // terminated path itself.
    std::memset(buffer, 0x7F, sizeof buffer);
    detail->cbSize = size;
    EXPECT_EQ(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr),
              accepted ? 1 : 0);
    if (accepted) {
      EXPECT_EQ(std::string(detail->DevicePath), tree.path() + "/dev/hidraw0");
    } else {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // A set that is already destroyed is refused with ERROR_INVALID_HANDLE, and enumeration on it
  // fails too.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &data));
}

TEST_F(DeviceInterfaces, NodeListingReadsIdsAndNamesFromUevent) {
  tree.AddHidraw(4, 0x3689, 0x8762, "Kelmor Key");
  tree.AddHidraw(1, 0x046D, 0xC077, "Mouse");
  tree.MakeDirectory("sys/class/hidraw/hidraw2");  // no uevent: IDs unknown
  std::vector<keyurl_linux::HidrawNode> nodes;
  ASSERT_TRUE(keyurl_linux::ListHidrawNodes(&nodes));
  ASSERT_EQ(nodes.size(), 3u);
  // The nodes come sorted by number, 1, 2, 4, so nodes[1] is hidraw2, the directory without a
  // uevent.
  EXPECT_EQ(nodes[0].number, 1u);
  EXPECT_EQ(nodes[0].vendor, 0x046D);
  EXPECT_FALSE(nodes[1].have_ids);
  EXPECT_EQ(nodes[2].path, tree.path() + "/dev/hidraw4");
  EXPECT_TRUE(nodes[2].have_ids);
  EXPECT_EQ(nodes[2].vendor, 0x3689);
  EXPECT_EQ(nodes[2].product, 0x8762);
  EXPECT_EQ(nodes[2].name, "Kelmor Key");
}

// Only the program itself sets the root: KEYURL_SYSROOT, which the tests'
// build of keyurl takes, is no setting of the port.
TEST_F(DeviceInterfaces, RootIsNeverTakenFromTheEnvironment) {
  setenv("KEYURL_SYSROOT", tree.path().c_str(), 1);
  EXPECT_EQ(keyurl_linux::SystemRoot(), tree.path());  // as set by SetUp
  // A null pointer and an empty string both put the root back to "/".
  for (const char* cleared : {static_cast<const char*>(nullptr), ""}) {
    keyurl_linux::SetSystemRoot(cleared);
    EXPECT_EQ(keyurl_linux::SystemRoot(), "/");
  }
  unsetenv("KEYURL_SYSROOT");
}

struct HidIdCase {
  const char* uevent;
  bool ok;
  std::uint16_t bus, vendor, product;
};

class HidIdLine : public testing::TestWithParam<HidIdCase> {};

TEST_P(HidIdLine, Parses) {
  const HidIdCase& c = GetParam();
  std::uint16_t bus = 0, vendor = 0, product = 0;
  EXPECT_EQ(keyurl_linux::ParseHidId(c.uevent, &bus, &vendor, &product), c.ok);
  if (c.ok) {
    EXPECT_EQ(bus, c.bus);
    EXPECT_EQ(vendor, c.vendor);
    EXPECT_EQ(product, c.product);
  }
}

// Cases: HID_ID after another line, lowercase hex without a newline, no HID_ID line, a missing
// product field, a vendor field above 16 bits, and a non-hex digit.
INSTANTIATE_TEST_SUITE_P(
    Uevent, HidIdLine,
    testing::Values(HidIdCase{"DRIVER=x\nHID_ID=0003:00003689:00008762\n", true, 3, 0x3689, 0x8762},
                    HidIdCase{"HID_ID=0005:0000046d:0000B342", true, 5, 0x046D, 0xB342},
                    HidIdCase{"HID_NAME=x\n", false, 0, 0, 0},
                    HidIdCase{"HID_ID=0003:00003689\n", false, 0, 0, 0},
                    HidIdCase{"HID_ID=0003:00013689:00008762\n", false, 0, 0, 0},
                    HidIdCase{"HID_ID=0003:0000368g:00008762\n", false, 0, 0, 0}));

}  // namespace
