// keyurl set --serial and set --all on a machine of several keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/linux/cli/fake_keys.h"

namespace {

// The address each set in these tests writes; FakeKeys::Stored returns the record's bytes, so a
// key matches kUrl only if it holds exactly these.
const std::string kUrl = "https://example.com/a";

// Reads keys 0 to count-1 in order, so one comparison covers every key, chosen or not. A key the
// command never sent a request to leaves no memory file, and the empty read comes back as
// kNoRecord.
std::vector<std::string> Stored(const FakeKeys& keys, int count) {
  std::vector<std::string> stored;
  for (int number = 0; number < count; ++number) stored.push_back(keys.Stored(number));
  return stored;
}

// The keys: number and serial number (empty: the key has none).
struct SerialCase {
  // Becomes the test's name through the lambda at the end of the instantiation, so it must be
  // unique and made of letters, digits and underscores.
  const char* name;
  // Key i is plugged in as hidraw i; an empty entry is described without HID_UNIQ, so that key has
  // no serial number.
  std::vector<std::string> serials;
  std::string serial;  // --serial
  bool json;
  // The exit status expected: 0 when the key was written, 1 when the choice or the write failed.
  int status;
  // Each part is looked for anywhere in the two streams joined, so the case holds whichever stream
  // a sentence goes to.
  std::vector<std::string> said;          // parts of the output (out and err)
  // One entry per key in serials, in the same order; compared whole, so a write to a key that was
  // not named fails the case.
  std::vector<std::string> stored;        // each key's record afterwards
};

class SetBySerial : public testing::TestWithParam<SerialCase> {};

TEST_P(SetBySerial, WritesOnlyTheKeyWithThatSerial) {
  const SerialCase& c = GetParam();
  FakeKeys keys;
  // Each key gets the default behaviour: it takes the write password and stays plugged in.
  for (std::size_t i = 0; i < c.serials.size(); ++i) keys.Add(static_cast<int>(i), c.serials[i]);
  std::vector<std::string> args = {"set", kUrl, "--serial", c.serial};
  if (c.json) args.push_back("--json");
  const RunResult r = keys.Run(args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const std::string& part : c.said) EXPECT_TRUE(Contains(r.out + r.err, part)) << part << "\n" << r.out << r.err;
  // With --json all of the answer, error or not, is one line on standard output and nothing goes
  // to standard error.
  if (c.json) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
  }
  EXPECT_EQ(Stored(keys, static_cast<int>(c.serials.size())), c.stored);
}

// In two_match both K7 keys are listed by bus so the user can pick one with --device;
// no_key_at_all has no key, so nothing is stored or compared.
INSTANTIATE_TEST_SUITE_P(
    Keys, SetBySerial,
    testing::Values(
        SerialCase{"the_second_of_three", {"K1", "K2", ""}, "K2", false, 0,
                   {"设置成功。", "Serial number: K2"}, {kNoRecord, kUrl, kNoRecord}},
        SerialCase{"json_names_the_serial", {"K1", "K2"}, "K1", true, 0,
                   {"\"stored\":true", "\"serial\":\"K1\"", "/dev/hidraw0\""}, {kUrl, kNoRecord}},
        SerialCase{"none_matches", {"K1", "K2", ""}, "K9", false, 1,
                   {"No key has the serial number K9; the keys plugged in are ",
                    "/dev/hidraw0 (serial K1)", "/dev/hidraw1 (serial K2)",
                    "/dev/hidraw2 (no serial number)"},
                   {kNoRecord, kNoRecord, kNoRecord}},
        SerialCase{"none_matches_json", {"K1"}, "K9", true, 1, {"\"error\":\"no_such_serial\""}, {kNoRecord}},
        SerialCase{"two_match", {"K1", "K7", "K7"}, "K7", false, 1,
                   {"2 keys have the serial number K7: ",
                    "/dev/hidraw1 (bus /sys/class/hidraw/hidraw1/device)",
                    "/dev/hidraw2 (bus /sys/class/hidraw/hidraw2/device)", "Name one with --device."},
                   {kNoRecord, kNoRecord, kNoRecord}},
        SerialCase{"two_match_json", {"K7", "K7"}, "K7", true, 1,
                   {"\"error\":\"several_with_serial\""}, {kNoRecord, kNoRecord}},
        SerialCase{"no_key_at_all", {}, "K1", false, 1,
                   {"No key has the serial number K1: No key was found"}, {}}),
    [](const testing::TestParamInfo<SerialCase>& info) { return info.param.name; });

// Key 1 has no serial number so the line for it shows "(none)".
TEST(SetAll, WritesEveryKeyWithALineEachAndTheSummary) {
  FakeKeys keys;
  keys.Add(0, "K1");
  keys.Add(1, "");
  keys.Add(2, "K3");
  const RunResult r = keys.Run({"set", kUrl, "--all"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // All three memories hold the address, so --all went through every node.
  EXPECT_EQ(Stored(keys, 3), (std::vector<std::string>{kUrl, kUrl, kUrl}));
  const std::vector<std::string> lines = Lines(r.out);
  // ASSERT stops the test here, before lines[0] to lines[3] are read, if the count is not four.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // Node is the full path inside the test tree, as the command opened it, while Bus is the
  // machine's path without the tree.
  EXPECT_EQ(lines[0], "stored  " + keys.Node(0) + "  serial K1  bus " + keys.Bus(0) + ": 设置成功。");
  EXPECT_EQ(lines[1], "stored  " + keys.Node(1) + "  serial (none)  bus " + keys.Bus(1) + ": 设置成功。");
  EXPECT_EQ(lines[2], "stored  " + keys.Node(2) + "  serial K3  bus " + keys.Bus(2) + ": 设置成功。");
  // The summary counts keys stored against keys found: 3 of 3.
  EXPECT_EQ(lines[3], "3 of 3 keys stored");
  EXPECT_EQ(r.err, "");
}

// "refuse" gives key 1 another write password in the model, so its write fails while keys 0 and 2
// keep the usual one.
TEST(SetAll, OneKeyRefusingFailsTheRunAndTheOthersAreStillWritten) {
  FakeKeys keys;
  keys.Add(0, "K1");
  keys.Add(1, "K2", "refuse");
  keys.Add(2, "K3");
  RunResult r = keys.Run({"set", kUrl, "--all"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Key 2 after the refusal still holds the address: one failed key does not stop the others.
  EXPECT_EQ(Stored(keys, 3), (std::vector<std::string>{kUrl, kNoRecord, kUrl}));
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // rfind at position 0 returning 0 means the line begins with this text.
  EXPECT_EQ(lines[1].rfind("failed  " + keys.Node(1) + "  serial K2  bus ", 0), 0u) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "写入加密锁错误")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "did not take the web address")) << lines[1];
  EXPECT_EQ(lines[3], "2 of 3 keys stored");

  // As JSON Lines: an object a key as it is written, then the counts.
  FakeKeys again;
  again.Add(0, "K1");
  again.Add(1, "K2", "refuse");
  r = again.Run({"set", kUrl, "--all", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> objects = Lines(r.out);
  // One object per key, written as each key is done, then the counts: two keys give three lines.
  ASSERT_EQ(objects.size(), 3u) << r.out;
  // url_hex here is the 21 bytes of kUrl as 42 upper-case hex digits, two per byte.
  EXPECT_EQ(objects[0], "{\"device\":\"" + again.Node(0) + "\",\"serial\":\"K1\",\"bus\":\"" + again.Bus(0) +
                            "\",\"stored\":true,\"message\":\"设置成功。\",\"url\":\"" + kUrl +
                            "\",\"url_hex\":\"68747470733A2F2F6578616D706C652E636F6D2F61\"}");
  EXPECT_TRUE(Contains(objects[1], "\"serial\":\"K2\"")) << objects[1];
  EXPECT_TRUE(Contains(objects[1], "\"stored\":false,\"message\":\"写入加密锁错误，可能是写密码不正确。\"")) << objects[1];
  EXPECT_TRUE(Contains(objects[1], "\"error\":\"refused\",\"error_message\":\"The key at ")) << objects[1];
  // keys_stored and keys_failed: 1 and 1, which together make the exit status 1.
  EXPECT_EQ(objects[2], "{\"keys_stored\":1,\"keys_failed\":1}");
}

// With no node there is nothing to write; the plain run says so only on standard error, the JSON
// run only as one line on standard output.
TEST(SetAll, NoKeyIsAFailureWithTheAdvice) {
  FakeKeys keys;
  RunResult r = keys.Run({"set", kUrl, "--all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, "keyurl: No key was found")) << r.err;
  r = keys.Run({"set", kUrl, "--all", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out).size(), 1u);
  EXPECT_TRUE(Contains(r.out, "\"error\":\"no_key\"")) << r.out;
}

// A key whose node the user may not open is plugged in all the same: it is
// a key not written.
TEST(SetAll, AKeyThatDoesNotOpenCountsAsFailed) {
  // Key 1 is described and its node exists but has mode 0600, so the model refuses to open it with
  // EACCES and the write is counted as a failure.
  FakeKeys keys;
  keys.Add(0, "K1");
  keys.Describe(1, "K2");
  keys.PlugIn(1, "", 0600);
  const RunResult r = keys.Run({"set", kUrl, "--all"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "failed  " + keys.Node(1) + "  serial K2")) << r.out;
  EXPECT_TRUE(Contains(r.out, "permission denied")) << r.out;
  // The trailing newline checks that the summary is the end of its line: 1 stored of 2 found.
  EXPECT_TRUE(Contains(r.out, "1 of 2 keys stored\n")) << r.out;
  // Key 0 is written although key 1 could not be opened.
  EXPECT_EQ(keys.Stored(0), kUrl);
}

}  // namespace
