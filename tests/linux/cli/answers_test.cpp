// What a user types and what must come back: --json for every outcome (one
// object on standard output, a stable "error" code, nothing on standard
// error), an empty web address only when asked for by name, and what keyurl
// says to check when it finds no key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/linux/programs.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

namespace {

// A machine for each case: an empty fake sysfs for keyurl, a key file of
// its own for keyurl-virtual. "@KEY" in the arguments stands for the key
// file, "@MACHINE" for the fake tree.
struct JsonCase {
  const char* name;
  bool virtual_key;
  std::vector<std::string> before;  // a keyurl-virtual run first (with --key-file)
  std::vector<std::string> args;
  int status;
  const char* error;  // the "error" member; nullptr: the run has none
  const char* sentence;  // a part of "error_message"
};

class JsonOutcomes : public testing::TestWithParam<JsonCase> {};

std::vector<std::string> Expanded(std::vector<std::string> args, const std::string& key,
                                  const std::string& machine) {
  for (std::string& arg : args) {
    if (arg == "@KEY") arg = key;
    if (arg == "@MACHINE") arg = machine;
  }
  return args;
}

std::string Member(const std::string& json, const std::string& name) {
  const std::string open = "\"" + name + "\":\"";
  const std::size_t at = json.find(open);
  if (at == std::string::npos) return "(none)";
  const std::size_t end = json.find('"', at + open.size());
  return json.substr(at + open.size(), end - at - open.size());
}

// A script that asked for JSON reads one object on standard output whatever
// happened, tells the outcome by a code, and finds nothing on standard error
// (no box text, no usage hint).
TEST_P(JsonOutcomes, OneObjectOnStandardOutputAndNothingElse) {
  const JsonCase& c = GetParam();
  TempTree tree;
  const std::string key = tree.path() + "/key";
  if (!c.before.empty()) {
    std::vector<std::string> argv = {kVirtual, "--key-file", key};
    for (const std::string& arg : c.before) argv.push_back(arg);
    ASSERT_NE(RunProgram(argv, Utf8()).status, 2);
  }
  std::vector<std::string> argv = Expanded(c.args, key, tree.path());
  argv.insert(argv.begin(), c.virtual_key ? kVirtual : kKeyurlTestRoot);
  RunResult r = RunProgram(argv, Utf8({"KEYURL_SYSROOT=" + tree.path()}));
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
  if (c.error == nullptr) {
    EXPECT_EQ(Member(r.out, "error"), "(none)") << r.out;
  } else {
    EXPECT_EQ(Member(r.out, "error"), c.error) << r.out;
    EXPECT_TRUE(Contains(Member(r.out, "error_message"), c.sentence)) << r.out;
  }
}

const std::string kLong(166, 'a');

INSTANTIATE_TEST_SUITE_P(
    Commands, JsonOutcomes,
    testing::Values(
        JsonCase{"set_stored", true, {}, {"--json", "set", "http://a.b/"}, 0, nullptr, ""},
        JsonCase{"list_no_key", false, {}, {"--json", "list"}, 0, nullptr, ""},
        JsonCase{"usage_no_url", false, {}, {"--json", "set"}, 2, "usage", "needs the web address"},
        // The parse stops at --bogus, before it reaches --json.
        JsonCase{"usage_before_json", true, {}, {"--bogus", "--json", "list"}, 2, "usage",
                 "There is no option --bogus."},
        JsonCase{"usage_not_cp936", true, {}, {"--json", "set", "http://x/\U0001F600"}, 2, "usage",
                 "has no form in code page 936"},
        JsonCase{"usage_empty_url", true, {}, {"--json", "set", ""}, 2, "usage", "--empty"},
        JsonCase{"set_no_key", false, {}, {"--json", "set", "http://a.b/"}, 1, "no_key",
                 "No key was found"},
        JsonCase{"set_no_key_at_device", false, {}, {"--json", "set", "x", "--device", "@KEY"}, 1,
                 "no_key_at_device", "No key answers at"},
        JsonCase{"set_too_long", true, {}, {"--json", "--key-file", "@KEY", "set", kLong}, 1,
                 "too_long", "The web address has 166 bytes"},
        JsonCase{"set_refused", true, {"--password", "0123456789ABCDEF", "set", "x"},
                 {"--json", "--key-file", "@KEY", "set", "http://a.b/"}, 1, "refused",
                 "refused the write password"},
        JsonCase{"show_no_key_file", true, {}, {"--json", "--key-file", "@KEY", "show"}, 1,
                 "no_key_file", "There is no key file"},
        JsonCase{"list_unreadable_key_file", true, {}, {"--json", "--key-file", "@MACHINE", "list"},
                 1, "key_file", ""}),
    [](const testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

// An empty web address empties the key's record: the commands store one only
// when asked for it by name, so a script whose variable is unset changes
// nothing.
TEST(EmptyWebAddress, StoredOnlyWithEmptyAndNeverByAccident) {
  TempTree tree;
  const std::string key = tree.path() + "/key";
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {kVirtual, "--key-file", key});
    return RunProgram(args, Utf8());
  };
  ASSERT_EQ(run({"set", "http://a.b/"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* length;  // the record's length after the run
  };
  const Case cases[] = {
      {{"set", ""}, 2, "length  329       11\n"},
      {{"set", "--url-hex", ""}, 2, "length  329       11\n"},
      {{"set", "--empty", "http://a.b/"}, 2, "length  329       11\n"},
      {{"set", "--empty", "--url-hex", "41"}, 2, "length  329       11\n"},
      {{"list", "--empty"}, 2, "length  329       11\n"},
      {{"set", "--empty"}, 0, "length  329       0\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    if (c.status == 2) {
      EXPECT_TRUE(Contains(r.err, "--empty")) << r.err;
    }
    EXPECT_TRUE(Contains(run({"show"}).out, c.length)) << c.args.back();
  }
}

// With no key found, keyurl says what to check and what this machine shows
// of each: a USB device with the key's IDs that no hidraw node carries, the
// udev rules, the group.
struct NoKeyCase {
  const char* name;
  bool usb_device;  // the kernel has a USB device with the key's IDs
  bool rules;       // the udev rules are installed
  bool as_nobody;
  std::vector<std::string> said;
  std::vector<std::string> not_said;
};

class NoKeyAdvice : public testing::TestWithParam<NoKeyCase> {};

TEST_P(NoKeyAdvice, SetAndListSayWhatToCheck) {
  const NoKeyCase& c = GetParam();
  // The advice depends on who runs the command: root opens any node, and
  // the cases as nobody need root to become nobody (the suite is labelled root).
  ASSERT_EQ(geteuid(), 0u) << "these cases compare root's advice with nobody's: run them as root";
  TempTree machine;
  machine.AddHidraw(0, 0x046D, 0xC077, "Mouse");
  if (c.usb_device) {
    machine.Write("sys/bus/usb/devices/3-1.4/idVendor", "3689\n");
    machine.Write("sys/bus/usb/devices/3-1.4/idProduct", "8762\n");
  }
  if (c.rules) machine.Write("usr/lib/udev/rules.d/70-keyurl.rules", "");
  // The tree is read as another user too.
  std::filesystem::permissions(machine.path(), std::filesystem::perms(0755));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(machine.path())) {
    std::filesystem::permissions(entry.path(), entry.is_directory() ? std::filesystem::perms(0755)
                                                                    : std::filesystem::perms(0644));
  }
  RunSetup setup = Utf8({"KEYURL_SYSROOT=" + machine.path()});
  setup.as_nobody = c.as_nobody;
  const RunResult set = RunProgram({kKeyurlTestRoot, "set", "http://a.b/"}, setup);
  const RunResult list = RunProgram({kKeyurlTestRoot, "list"}, setup);
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(list.status, 0);
  for (const std::string& part : c.said) {
    EXPECT_TRUE(Contains(set.err, part)) << part << "\n" << set.err;
    EXPECT_TRUE(Contains(list.out, part)) << part << "\n" << list.out;
  }
  for (const std::string& part : c.not_said) {
    EXPECT_FALSE(Contains(set.err, part)) << part << "\n" << set.err;
    EXPECT_FALSE(Contains(list.out, part)) << part << "\n" << list.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NoKeyAdvice,
    testing::Values(
        NoKeyCase{"nothing_plugged_in", false, true, false,
                  {"no hidraw node carries the key's IDs 3689:8762 (1 hidraw node looked at)",
                   "the kernel lists no USB device 3689:8762 (`lsusb -d 3689:8762`)"},
                  {"usbhid", "plugdev"}},
        NoKeyCase{"usb_device_without_hidraw", true, true, false,
                  {"a USB device 3689:8762 at 3-1.4, but no hidraw node carries it",
                   "usbhid"},
                  {"lists no USB device"}},
        NoKeyCase{"user_outside_the_group", false, true, true,
                  {"70-keyurl.rules give it to the group plugdev (they are installed)",
                   "you are not: as root, `usermod -aG plugdev USER`"},
                  {}},
        NoKeyCase{"rules_missing", false, false, true,
                  {"(they are not installed)"},
                  {}}),
    [](const testing::TestParamInfo<NoKeyCase>& info) { return info.param.name; });

}  // namespace
