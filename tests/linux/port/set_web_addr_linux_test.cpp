// The whole library over the Linux port: discovery through a fake sysfs,
// the key behind a fake hidraw node, the lock in a test directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/keyurl.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/node_keeper.h"
#include "tests/support/fake_hidraw.h"
#include "tests/support/fake_linux_machine.h"
#include "tests/support/messages_936.h"
#include "tests/support/url_requests.h"

namespace {

class LinuxSetWebAddr : public FakeLinuxMachine {
 protected:
  void SetUp() override {
    FakeLinuxMachine::SetUp();
  }

  FakeNode Node(unsigned number, std::uint16_t vendor, std::uint16_t product) {
    tree.AddHidraw(number, vendor, product);
    FakeNode node;
    node.path = tree.path() + "/dev/hidraw" + std::to_string(number);
    node.descriptor = KeyDescriptor();
    node.vendor = static_cast<std::int16_t>(vendor);
    node.product = static_cast<std::int16_t>(product);
    return node;
  }

  // A mouse, a key the user may not open, then the key that opens.
  void MachineWithOneUsableKey() {
    FakeNode mouse = Node(0, 0x046D, 0xC077);
    mouse.descriptor = MouseDescriptor();
    FakeNode locked_key = Node(1, 0x3689, 0x8762);
    locked_key.open_errno = EACCES;
    FakeNode usable_key = Node(3, 0x3689, 0x8762);
    usable_key.key = &key;
    InstallFakeNodes({mouse, locked_key, usable_key});
  }

  // SetWebAddr with standard error, where a failure's box goes, written to
  // the file at box_file; -1 when that file cannot be made.
  static int SetWebAddrBoxTo(const std::string& box_file, const char* url, char* path,
                             char* message) {
    std::fflush(stderr);
    FILE* sink = std::fopen(box_file.c_str(), "w");
    if (sink == nullptr) return -1;
    int saved = dup(2);
    dup2(fileno(sink), 2);
    int result = SetWebAddr(url, path, message);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(sink);
    return result;
  }
  // The feature reports that crossed since the last ClearTrace, as the key
  // saw them.
  std::vector<std::string> Trace() const {
    const std::vector<std::string> all = FakeNodeStats().exchanges;
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
  }
  void ClearTrace() { mark = FakeNodeStats().exchanges.size(); }
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    for (const std::string& line : Trace())
      if (line[0] == '>') sent.push_back(line);
    return sent;
  }

  KeyModel key;
  std::size_t mark = 0;
};

TEST_F(LinuxSetWebAddr, FindsTheKeyAndWritesTheRecordWithTheProtocolsBytes) {
  MachineWithOneUsableKey();
  char path[260] = "";
  char message[64] = {};
  EXPECT_EQ(SetWebAddr(kTwentyByteUrl, path, message), 1);
  EXPECT_EQ(std::string(path), tree.path() + "/dev/hidraw3");
  EXPECT_EQ(std::string(message), kSuccess936);
  EXPECT_EQ(Sent(), kBlockKeyRequests);
  EXPECT_EQ(Trace().size(), 2 * kBlockKeyRequests.size());  // each answered
  EXPECT_EQ(std::memcmp(key.memory + 320, "Kelmor6A", 8), 0);
  EXPECT_EQ(key.memory[328], 1);
  EXPECT_EQ(key.memory[329], 20);
  EXPECT_EQ(std::memcmp(key.memory + 330, kTwentyByteUrl, 20), 0);
  EXPECT_EQ(FakeNodeStats().open_fds, 0);  // every command closed its node
}

TEST_F(LinuxSetWebAddr, TypeThreeKeyTakesTheAddressByteByByte) {
  key.type = 3;
  MachineWithOneUsableKey();
  char path[260] = "";
  char message[64] = {};
  EXPECT_EQ(SetWebAddr(kTwentyByteUrl, path, message), 1);
  EXPECT_EQ(Sent(), kBytewiseKeyRequests);
  EXPECT_EQ(std::memcmp(key.memory + 330, kTwentyByteUrl, 20), 0);
}

TEST_F(LinuxSetWebAddr, NoKeyLeavesThePathEmptyAndShowsTheBoxOnStandardError) {
  FakeNode mouse = Node(0, 0x046D, 0xC077);
  mouse.descriptor = MouseDescriptor();
  InstallFakeNodes({mouse});
  char path[260] = "";
  char message[64] = {};

  setenv("LC_ALL", "C.UTF-8", 1);
  TempTree out;
  std::string captured = out.path() + "/stderr";
  int result = SetWebAddrBoxTo(captured, kTwentyByteUrl, path, message);
  unsetenv("LC_ALL");

  EXPECT_EQ(result, 0);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(std::string(message), kWriteFailure936);
  EXPECT_TRUE(Trace().empty());
  FILE* in = std::fopen(captured.c_str(), "r");
  char text[256] = {};
  std::size_t got = std::fread(text, 1, sizeof text - 1, in);
  std::fclose(in);
  // The box speaks the terminal's character set (UTF-8 here), once.
  EXPECT_EQ(std::string(text, got), "写入加密锁错误，可能是写密码不正确。\n");
}

// Where descriptors can be kept, the key's node stays open between commands
// (so Linux's HID driver keeps it started), while every command still opens
// and closes its own record.
TEST_F(LinuxSetWebAddr, KeepsOneDescriptorOfTheKeysNodeBetweenCommands) {
  FakeNode mouse = Node(0, 0x046D, 0xC077);
  mouse.descriptor = MouseDescriptor();
  FakeNode usable_key = Node(3, 0x3689, 0x8762);
  usable_key.key = &key;
  InstallFakeNodes({mouse, usable_key}, true);
  const std::string node = tree.path() + "/dev/hidraw3";
  char path[260] = "";
  char message[64] = {};
  ASSERT_EQ(SetWebAddr(kTwentyByteUrl, path, message), 1);
  FakeStats after_first = FakeNodeStats();
  EXPECT_EQ(after_first.open_fds, 1);
  EXPECT_EQ(after_first.duplicates, 1);
  // The probe's open started the key, and it was not stopped again: the
  // probe's descriptor stayed open until the first command had its own.
  EXPECT_EQ(after_first.starts, 2);  // the mouse, probed first, and the key
  EXPECT_EQ(keyurl_linux::KeptNodePath(), node);
  // The mouse, the key's probe and the key's first command read the report
  // descriptor and the IDs; the key's later commands are told them by the
  // kept node.
  EXPECT_EQ(after_first.descriptor_reads, 3);
  EXPECT_EQ(after_first.info_reads, 3);

  ClearTrace();
  ASSERT_EQ(SetWebAddr(kTwentyByteUrl, path, message), 1);
  FakeStats after_second = FakeNodeStats();
  EXPECT_EQ(Sent(), kBlockKeyRequests);  // the exchanges are the protocol's, unchanged
  EXPECT_EQ(after_second.opens - after_first.opens, static_cast<int>(kBlockKeyRequests.size()));
  EXPECT_EQ(after_second.duplicates, 1);  // kept once, not once per command
  EXPECT_EQ(after_second.open_fds, 1);
  EXPECT_EQ(after_second.starts, 2);  // the path is known: nothing started again
  EXPECT_EQ(after_second.descriptor_reads, after_first.descriptor_reads);
  EXPECT_EQ(after_second.info_reads, after_first.info_reads);
}

// What the kept node told is used only for that node: a path that now opens
// another node (a link moved to another device, say) is asked afresh, and a
// device that is no key is not written, though the key's node is still open.
TEST_F(LinuxSetWebAddr, WhatAKeptNodeToldIsNotTakenForAnotherNodeAtItsPath) {
  FakeNode usable_key = Node(3, 0x3689, 0x8762);
  usable_key.key = &key;
  KeyModel other;
  FakeNode other_device = Node(4, 0x046D, 0xC077);  // a device that answers, but no key
  other_device.key = &other;
  InstallFakeNodes({usable_key, other_device}, true);
  char path[260];
  std::snprintf(path, sizeof path, "%s", usable_key.path.c_str());
  char message[64] = {};
  ASSERT_EQ(SetWebAddr(kTwentyByteUrl, path, message), 1);
  ASSERT_EQ(keyurl_linux::KeptNodePath(), usable_key.path);
  FakeStats before = FakeNodeStats();

  RenameFakeNode(usable_key.path, usable_key.path + ".old");
  RenameFakeNode(other_device.path, usable_key.path);
  ClearTrace();
  int result = SetWebAddrBoxTo("/dev/null", kTwentyByteUrl, path, message);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_GT(FakeNodeStats().info_reads, before.info_reads);
  EXPECT_EQ(std::memcmp(other.memory + 320, KeyModel{}.memory + 320, 176), 0);
}

TEST_F(LinuxSetWebAddr, AKeptNodeIsLetGoWhenItsKeyGoesAway) {
  FakeNode usable_key = Node(3, 0x3689, 0x8762);
  usable_key.key = &key;
  InstallFakeNodes({usable_key}, true);
  char path[260] = "";
  char message[64] = {};
  ASSERT_EQ(SetWebAddr(kTwentyByteUrl, path, message), 1);
  ASSERT_EQ(FakeNodeStats().open_fds, 1);

  UnplugFakeNode(path);
  int result = SetWebAddrBoxTo("/dev/null", kTwentyByteUrl, path, message);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(FakeNodeStats().open_fds, 0);
  EXPECT_EQ(keyurl_linux::KeptNodePath(), "");
}

TEST_F(LinuxSetWebAddr, TheKeptNodeFollowsTheKeyLastWritten) {
  KeyModel second;
  FakeNode first_key = Node(3, 0x3689, 0x8762);
  first_key.key = &key;
  FakeNode second_key = Node(4, 0x3689, 0x8762);
  second_key.key = &second;
  InstallFakeNodes({first_key, second_key}, true);
  char message[64] = {};
  for (const FakeNode* node : {&first_key, &second_key, &first_key}) {
    char path[260];
    std::snprintf(path, sizeof path, "%s", node->path.c_str());
    ASSERT_EQ(SetWebAddr(kTwentyByteUrl, path, message), 1) << node->path;
    EXPECT_EQ(keyurl_linux::KeptNodePath(), node->path);
    EXPECT_EQ(FakeNodeStats().open_fds, 1);
  }
  EXPECT_EQ(FakeNodeStats().duplicates, 3);
  EXPECT_EQ(std::memcmp(second.memory + 330, kTwentyByteUrl, 20), 0);
}

// Discovery writes the key's node path into the host's buffer of 260 bytes,
// the terminator included. Under a long enough tree root the path no longer
// fits: the key is then passed over unopened, as one that does not open, and
// nothing is written past the buffer.
struct LongRootCase {
  const char* name;
  std::size_t path_bytes;  // of the key's node path, without the terminator
  bool found;
};

class LinuxLongRoot : public LinuxSetWebAddr, public testing::WithParamInterface<LongRootCase> {};

TEST_P(LinuxLongRoot, KeyWhosePathDoesNotFitThePathBufferIsPassedOver) {
  const LongRootCase& c = GetParam();
  const std::string node_name = "/dev/hidraw3";
  // The tree, then directories of r's (none over 200 bytes, none empty)
  // up to the root that makes the node's path as long as the case says.
  std::string root = tree.path();
  ASSERT_LT(root.size() + node_name.size() + 2, c.path_bytes);
  std::size_t left = c.path_bytes - node_name.size() - root.size();
  while (left > 0) {
    std::size_t part = std::min<std::size_t>(left - 1, 200);
    if (left - 1 - part == 1) --part;
    root += '/';
    root.append(part, 'r');
    left -= part + 1;
  }
  tree.Write(root.substr(tree.path().size() + 1) + "/sys/class/hidraw/hidraw3/device/uevent",
             "HID_ID=0003:00003689:00008762\nHID_NAME=Key\n");
  keyurl_linux::SetSystemRoot(root.c_str());
  FakeNode usable_key;
  usable_key.path = root + node_name;
  ASSERT_EQ(usable_key.path.size(), c.path_bytes);
  usable_key.descriptor = KeyDescriptor();
  usable_key.vendor = 0x3689;
  usable_key.product = static_cast<std::int16_t>(0x8762);
  usable_key.key = &key;
  InstallFakeNodes({usable_key});

  // The host's buffer, and after it bytes that must stay as they are.
  struct {
    char path[260];
    unsigned char after[128];
  } host;
  std::memset(&host, 0xA5, sizeof host);
  host.path[0] = '\0';
  char message[64] = {};
  const int result = SetWebAddrBoxTo("/dev/null", kTwentyByteUrl, host.path, message);
  for (std::size_t i = 0; i < sizeof host.after; ++i)
    ASSERT_EQ(host.after[i], 0xA5) << "written " << i << " bytes past the path buffer";
  if (c.found) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(host.path), usable_key.path);
    EXPECT_EQ(Sent(), kBlockKeyRequests);
  } else {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(message), kWriteFailure936);
    EXPECT_STREQ(host.path, "");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(FakeNodeStats().opens, 0) << "a key whose path does not fit was opened";
    EXPECT_EQ(std::memcmp(key.memory + 320, KeyModel{}.memory + 320, 176), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PathBytes, LinuxLongRoot,
    testing::Values(LongRootCase{"Fits258", 258, true}, LongRootCase{"Fits259", 259, true},
                    LongRootCase{"Over260", 260, false}, LongRootCase{"Over261", 261, false},
                    LongRootCase{"Root337", 337 + 12, false}),
    [](const testing::TestParamInfo<LongRootCase>& info) { return info.param.name; });

}  // namespace
