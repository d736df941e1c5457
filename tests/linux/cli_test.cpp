// keyurl and keyurl-virtual run as a user runs them: arguments in, text and
// exit status out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"
#include "tests/support/url_requests.h"

namespace {

// Path of the keyurl program as built, run here only for usage errors, help and version, which
// need no key.
const std::string kKeyurl = KEYURL_BIN;
// keyurl as the tests build it, pointed at a fake sysfs by KEYURL_SYSROOT.
const std::string kKeyurlTestRoot = KEYURL_TEST_ROOT_BIN;
// Path of keyurl-virtual, which keeps its key's memory in the file given by --key-file instead of
// talking to a device.
const std::string kVirtual = KEYURL_VIRTUAL_BIN;
// Messages in the test locale's character set, UTF-8.
const std::string kSuccess = "设置成功。";
// Printed when the key refuses the write, when an address has 166 to 255 bytes, and when no key is
// found.
const std::string kWriteFailure = "写入加密锁错误，可能是写密码不正确。";
// Printed only for addresses over 255 bytes; shorter ones that still do not fit get kWriteFailure
// instead.
const std::string kLengthMessage = "输入的网址不能大于255个字符，请重新输入。";

// Builds a run whose environment starts with LC_ALL=C.UTF-8 and then holds each entry of more, in
// order, so the programs' messages come out as the UTF-8 bytes of the constants above.
RunSetup Utf8(std::vector<std::string> more = {}) {
  RunSetup setup;
  setup.env = {"LC_ALL=C.UTF-8"};
  for (std::string& entry : more) setup.env.push_back(entry);
  return setup;
}

// Keeps the lines of text whose first character is first, in their order; empty lines are skipped.
std::vector<std::string> LinesStartingWith(const std::string& text, char first) {
  std::vector<std::string> picked;
  for (const std::string& line : Lines(text))
    if (!line.empty() && line[0] == first) picked.push_back(line);
  return picked;
}

// Each test gets its own temporary tree, so every test starts without a key file, and separate
// runs within one test share the key only through that file.
class VirtualKey : public testing::Test {
 protected:
  RunResult Run(std::vector<std::string> args) {
    // The program path and --key-file come before the caller's arguments, so options such as
    // --key-type or --password from the caller follow them.
    args.insert(args.begin(), {kVirtual, "--key-file", key_file});
    return RunProgram(args, Utf8());
  }

  TempTree tree;
  // Declared after tree because its initializer calls tree.path(); swapping the two members would
  // read an unconstructed tree.
  std::string key_file = tree.path() + "/key";
};

struct TraceCase {
  const char* name;
  std::vector<std::string> key_options;
  // Points at one of the expected request lists from url_requests.h; the list is compared line for
  // line with the '>' lines of the trace.
  const std::vector<std::string>* requests;
};

class VirtualKeyTrace : public VirtualKey, public testing::WithParamInterface<TraceCase> {};

TEST_P(VirtualKeyTrace, PrintsEveryReportOfATwentyByteAddress) {
  std::vector<std::string> args = GetParam().key_options;
  // The key options come first, then --trace, the command and the address, matching the order Run
  // keeps.
  for (const char* arg : {"--trace", "set", kTwentyByteUrl}) args.push_back(arg);
  RunResult r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  // The requests must match the expected list exactly, in number and order, not just appear
  // somewhere.
  EXPECT_EQ(LinesStartingWith(r.out, '>'), *GetParam().requests);
  // Every request is followed by its answer.
  std::vector<std::string> lines = Lines(r.out);
  std::size_t answers = 0;
  // Stopping at i + 1 < size keeps lines[i + 1] in range; a request on the last line is then never
  // counted, and the check on answers below fails instead.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i][0] != '>') continue;
    // rfind with position 0 is a starts-with test: the line after each request must begin with "<
    // ".
    ASSERT_EQ(lines[i + 1].rfind("< ", 0), 0u) << "no answer after " << lines[i];
    ++answers;
  }
  EXPECT_EQ(answers, GetParam().requests->size());
  EXPECT_TRUE(Contains(r.out, kSuccess + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    KeyTypes, VirtualKeyTrace,
    testing::Values(TraceCase{"type_0_blocks", {}, &kBlockKeyRequests},
                    TraceCase{"type_3_bytes", {"--key-type", "3"}, &kBytewiseKeyRequests}),
    [](const testing::TestParamInfo<TraceCase>& info) { return info.param.name; });

// Two separate runs: set writes the record, and show, in a new process, reads it back from the key
// file alone.
TEST_F(VirtualKey, ShowAfterSetPrintsTheRecordFromTheKeptFile) {
  ASSERT_EQ(Run({"set", kTwentyByteUrl}).status, 0);
  // The key file is expected to be 2048 + 1 + 8 = 2057 bytes after one set.
  EXPECT_EQ(std::filesystem::file_size(key_file), 2048u + 1 + 8);
  RunResult r = Run({"show"});  // a new process: only the file carries the key over
  EXPECT_EQ(r.status, 0) << r.err;
  // The record sits at offset 320: eight marker bytes 320..327, the flag at 328, the length at
  // 329, and the address from 330, so a 20-byte address fills 330..349.
  EXPECT_TRUE(Contains(r.out, "marker  320..327  \"Kelmor6A\"\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "flag    328       1\n"));
  EXPECT_TRUE(Contains(r.out, "length  329       20\n"));
  EXPECT_TRUE(Contains(r.out, std::string("URL     330..     ") + kTwentyByteUrl + "\n"));
  // The row for offset 320 holds the eight marker bytes, the flag 01, the length 0x14 = 20, then
  // the first six address bytes.
  EXPECT_TRUE(Contains(r.out, " 320 0x140  4B 65 6C 6D 6F 72 36 41 01 14 68 74 74 70 73 3A  "
                              "|Kelmor6A..https:|\n"));
  // Offsets 336..349 are the last 14 address bytes, and 350 and 351 are zero, just past the
  // 20-byte address.
  EXPECT_TRUE(Contains(r.out, " 336 0x150  2F 2F 6B 65 6C 6D 6F 72 2E 63 6E 2F 61 62 00 00"));
  // The dump ends with the row that holds address 495.
  EXPECT_EQ(Lines(r.out).back().rfind(" 480 0x1E0  ", 0), 0u);

  // A shorter address later: the length and the bytes change, the tail of
  // the longer one stays in memory but not in the record.
  ASSERT_EQ(Run({"set", "http://a.b/"}).status, 0);
  r = Run({"show"});
  EXPECT_TRUE(Contains(r.out, "length  329       11\n"));
  EXPECT_TRUE(Contains(r.out, "URL     330..     http://a.b/\n"));
}

// The first run creates the key with a write password that the program's write does not match.
TEST_F(VirtualKey, KeyOfAnotherPasswordRefusesAndKeepsItsMemory) {
  RunResult r = Run({"--password", "0123456789ABCDEF", "set", kTwentyByteUrl});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, kWriteFailure)) << r.err;
  EXPECT_TRUE(Contains(r.err, "refused the write password"));
  // This show passes no --password yet still reports the first one, so the password is kept in the
  // key file, and the length of 0 shows that no record was written.
  r = Run({"show"});
  EXPECT_TRUE(Contains(r.out, "write password 01234567:89ABCDEF"));  // kept
  EXPECT_TRUE(Contains(r.out, "no web address record"));
  EXPECT_TRUE(Contains(r.out, "length  329       0\n"));
}

TEST_F(VirtualKey, AddressesTooLongAreRefusedWithTheirReason) {
  struct Case {
    std::size_t length;
    const std::string* message;
  };
  // 166 is one byte over the 165 the key holds and gets the write failure; 256 is also over the
  // 255-character limit and gets the length message instead.
  for (Case c : {Case{166, &kWriteFailure}, Case{256, &kLengthMessage}}) {
    RunResult r = Run({"set", "http://" + std::string(c.length - 7, 'a')});
    EXPECT_EQ(r.status, 1) << c.length;
    EXPECT_TRUE(Contains(r.err, *c.message)) << r.err;
    // Both refusals also name the byte count and the limit of 165.
    EXPECT_TRUE(Contains(r.err, "has " + std::to_string(c.length) + " bytes; the key holds at most 165"));
  }
  // 165 bytes is the longest that fits.
  EXPECT_EQ(Run({"set", "http://" + std::string(158, 'a')}).status, 0);
}

TEST_F(VirtualKey, JsonIsOneObjectWithTheMessageInUtf8) {
  RunResult r = Run({"--json", "--trace", "set", kTwentyByteUrl});
  EXPECT_EQ(r.status, 0);
  // Even with --trace the whole answer is one line: the trace goes into the object instead of
  // being printed line by line.
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  // Starts-with test: the object must open with stored, then message, then device, in that order.
  EXPECT_EQ(r.out.rfind("{\"stored\":true,\"message\":\"" + kSuccess + "\",\"device\":", 0), 0u)
      << r.out;
  // The trace array starts with the first block-key request, followed by its answer as a "< "
  // string.
  EXPECT_TRUE(Contains(r.out, "\"trace\":[\"" + kBlockKeyRequests[0] + "\",\"< 00 01"));
  r = Run({"--json", "list"});
  // The virtual key lists as a single key at the path virtual-key, its IDs written as hex strings,
  // with nothing left unopened.
  EXPECT_EQ(r.out, "{\"keys\":[{\"path\":\"virtual-key\",\"vendor\":\"3689\",\"product\":\"8762\"}],"
                   "\"unopened\":[]}\n");
}

TEST_F(VirtualKey, WrongDevicePathSaysNoKeyAnswersThere) {
  // --device is accepted after the address; this path has no device node behind it.
  RunResult r = Run({"set", "http://a.b/", "--device", "/dev/hidraw99"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "No key answers at /dev/hidraw99: nothing is there.")) << r.err;
}

struct UsageCase {
  const char* name;
  // Picks keyurl-virtual when true and keyurl when false.
  bool virtual_key;
  std::vector<std::string> args;
  const char* sentence;
};

class UsageErrors : public testing::TestWithParam<UsageCase> {};

// Every usage error exits with 2, names the problem, prints the usage on standard error and writes
// nothing to standard output.
TEST_P(UsageErrors, ExitTwoWithASentenceAndTheUsage) {
  const UsageCase& c = GetParam();
  std::vector<std::string> argv = c.args;
  argv.insert(argv.begin(), c.virtual_key ? kVirtual : kKeyurl);
  RunResult r = RunProgram(argv, Utf8());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, c.sentence)) << r.err;
  EXPECT_TRUE(Contains(r.err, "Usage:\n"));
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UsageErrors,
    testing::Values(
        UsageCase{"nothing", false, {}, "Say what to do: set, list."},
        UsageCase{"set_without_url", false, {"set"}, "The command set needs the web address"},
        UsageCase{"unknown_command", false, {"sett", "x"}, "There is no command \"sett\"."},
        UsageCase{"unknown_option", false, {"--bogus", "list"}, "There is no option --bogus."},
        UsageCase{"two_urls", false, {"set", "a", "b"}, "\"b\" is one too many."},
        UsageCase{"device_without_path", false, {"set", "a", "--device"},
                  "The option --device needs the key's device path."},
        UsageCase{"device_with_list", false, {"list", "--device", "x"},
                  "--device goes with the command set only."},
        UsageCase{"flag_with_value", false, {"--json=yes", "list"}, "--json takes no value."},
        // show and the key options belong to the virtual key only.
        UsageCase{"show_on_real_keys", false, {"show"}, "There is no command \"show\"."},
        UsageCase{"key_file_on_real_keys", false, {"--key-file", "f", "list"},
                  "There is no option --key-file."},
        UsageCase{"key_type_too_big", true, {"--key-type", "300", "show"},
                  "The key type must be a number from 0 to 255"},
        UsageCase{"password_too_short", true, {"--password", "3A7C", "show"},
                  "16 hexadecimal digits"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(Keyurl, HelpAndVersion) {
  for (const std::string& program : {kKeyurl, kVirtual}) {
    // Run without Utf8(): help and version must work under the default environment too.
    RunResult r = RunProgram({program, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "Usage:\n"));
    r = RunProgram({program, "--version"});
    EXPECT_EQ(r.status, 0);
    // The version line is the program's file name, a space and KEYURL_VERSION, joined into one
    // literal; each program prints its own name.
    EXPECT_EQ(r.out, std::filesystem::path(program).filename().string() + " " KEYURL_VERSION "\n");
  }
}

TEST(Keyurl, SetWithNoKeyFailsWithTheMessageAndPointsAtList) {
  TempTree empty_machine;  // a sysfs without hidraw nodes
  // This build takes its sysfs root from KEYURL_SYSROOT, so an empty tree makes a machine with no
  // key.
  RunResult r = RunProgram({kKeyurlTestRoot, "set", kTwentyByteUrl},
                           Utf8({"KEYURL_SYSROOT=" + empty_machine.path()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, kWriteFailure)) << r.err;
  EXPECT_TRUE(Contains(r.err, "No key was found. Run `keyurl list`"));
  EXPECT_EQ(r.out, "");
  // Finding no key is no error for list: it exits 0 with a sentence.
  r = RunProgram({kKeyurlTestRoot, "list"}, Utf8({"KEYURL_SYSROOT=" + empty_machine.path()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No key is connected.\n");
}


// A key's hidraw node that the user may not open: list and set say so and
// point at the udev rules. The node is a real hidraw device number in a fake tree.
TEST(Keyurl, ListAndSetExplainAKeyNodeTheUserMayNotOpen) {
  // A negative number means the hidraw driver is not loaded, and the test is skipped.
  long major_number = HidrawMajor();
  if (geteuid() != 0 || major_number < 0) GTEST_SKIP() << "needs root and the hidraw driver";
  TempTree machine;
  // Lets the unprivileged user go through the tree, so the refusal comes from the node's 0600 mode
  // and not from the directory.
  chmod(machine.path().c_str(), 0755);
  // A device with other IDs, which must not appear in the listing.
  machine.AddHidraw(0, 0x046D, 0xC077, "Mouse");
  machine.AddHidraw(5, 0x3689, 0x8762, "Key");
  machine.MakeDirectory("dev");
  std::string node = machine.path() + "/dev/hidraw5";
  // A character device of the hidraw major with minor 200, owned by root with mode 0600, so only
  // root may open it.
  ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(major_number, 200)), 0);

  RunSetup nobody = Utf8({"KEYURL_SYSROOT=" + machine.path()});
  nobody.as_nobody = true;
  RunResult r = RunProgram({kKeyurlTestRoot, "list"}, nobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, node + "  3689:8762  is the key, but you may not open it (permission denied).")) << r.out;
  EXPECT_TRUE(Contains(r.out, "70-keyurl.rules"));
  EXPECT_FALSE(Contains(r.out, "hidraw0"));  // the mouse is no key

  // set gives the same reason, not that no key was found.
  r = RunProgram({kKeyurlTestRoot, "set", "http://example.com/"}, nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, node + " is the key, but you may not open it (permission denied).")) << r.err;
  EXPECT_FALSE(Contains(r.err, "No key was found")) << r.err;

  // Root may open it, but no device answers behind that number.
  r = RunProgram({kKeyurlTestRoot, "--json", "list"}, Utf8({"KEYURL_SYSROOT=" + machine.path()}));
  // Root is not refused, so the node shows as unopened with permission_denied false, and no key is
  // listed.
  EXPECT_EQ(r.out, "{\"keys\":[],\"unopened\":[{\"path\":\"" + node +
                       "\",\"permission_denied\":false}]}\n");
}

}  // namespace
