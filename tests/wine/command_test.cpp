// keyurl.exe under Wine, run as a separate program with its output going to
// files or a pipe, as a script would run it. Beside it lies the test hid.dll,
// which presents Wine's virtual mouse as the key when KEYURL_TEST_KEY says so;
// ../plain holds keyurl.exe with Wine's own hid.dll, where no key exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/url_requests.h"
#include "tests/wine/command_support.h"
#include "tests/wine/test_hid/test_hid_control.h"
#include "tests/wine/wine_support.h"

namespace {

const std::string kKeyed = ProgramDirectory() + "keyurl.exe";
const std::string kPlain = ProgramDirectory() + "..\\plain\\keyurl.exe";
const std::string kKeyOnMouse = "KEYURL_TEST_KEY=845e:0001";
// The messages as the command writes them to a file or pipe: UTF-8.
const std::string kSuccess = "设置成功。";
const std::string kWriteFailure = "写入加密锁错误，可能是写密码不正确。";
const std::string kLengthMessage = "输入的网址不能大于255个字符，请重新输入。";

// The path Wine lists for one of its own HID devices.
std::string WinePath(std::uint16_t product) {
  for (const HidInterface& hid : ListHidInterfaces())
    if (hid.vendor == kWineHidVendor && hid.product == product) return hid.path;
  return "";
}

struct CommandCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  DWORD status;
  std::string out;                    // standard output, whole
  std::vector<std::string> err_parts;  // found in standard error, in this order
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class KeyurlExe : public testing::TestWithParam<CommandCase> {};

TEST_P(KeyurlExe, ExitStatusAndOutput) {
  const CommandCase& c = GetParam();
  const std::string mouse = WinePath(0x0001);
  ASSERT_FALSE(mouse.empty());
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    if (arg == "@mouse") arg = mouse;
    if (arg == "@keyboard") arg = WinePath(0x0002);
  }
  CommandRun r = RunCommand(c.program, args, c.environment);
  std::string json_mouse;
  for (char ch : mouse) json_mouse += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  std::string expected_out = c.out;
  for (std::size_t at; (at = expected_out.find("@json_mouse")) != std::string::npos;)
    expected_out.replace(at, 11, json_mouse);
  for (std::size_t at; (at = expected_out.find("@mouse")) != std::string::npos;)
    expected_out.replace(at, 6, mouse);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, expected_out);
  std::size_t from = 0;
  for (const std::string& part : c.err_parts) {
    const std::size_t at = r.err.find(part, from);
    EXPECT_NE(at, std::string::npos) << "\"" << part << "\" not in standard error:\n" << r.err;
    if (at != std::string::npos) from = at + part.size();
  }
  if (c.err_parts.empty()) {
    EXPECT_EQ(r.err, "");
  }
}

const std::string k166(166, 'u');
const std::string k256(256, 'u');

INSTANTIATE_TEST_SUITE_P(
    Commands, KeyurlExe,
    testing::Values(
        // Found by the search: the message, then the path the search found.
        CommandCase{"set_finds_the_key", kKeyed, {"set", "http://example.com/"}, {kKeyOnMouse}, 0,
                    kSuccess + "\r\nKey: @mouse\r\n", {}},
        CommandCase{"set_on_the_given_device", kKeyed, {"set", "--device", "@mouse", "http://a.b/"},
                    {kKeyOnMouse}, 0, kSuccess + "\r\n", {}},
        CommandCase{"set_json",
                    kKeyed,
                    {"--json", "set", "http://a.b/"},
                    {kKeyOnMouse},
                    0,
                    "{\"stored\":true,\"message\":\"" + kSuccess +
                        "\",\"device\":\"@json_mouse\",\"url\":\"http://a.b/\","
                        "\"url_hex\":\"687474703A2F2F612E622F\"}\r\n",
                    {}},
        // The C runtime would expand a wildcard in an argument when asked to;
        // the address arrives as typed.
        CommandCase{"set_takes_a_wildcard_as_it_is",
                    kKeyed,
                    {"--json", "set", "*"},
                    {kKeyOnMouse},
                    0,
                    "{\"stored\":true,\"message\":\"" + kSuccess +
                        "\",\"device\":\"@json_mouse\",\"url\":\"*\",\"url_hex\":\"2A\"}\r\n",
                    {}},
        CommandCase{"set_without_key",
                    kPlain,
                    {"set", "http://a.b/"},
                    {},
                    1,
                    "",
                    {kWriteFailure + "\r\n", "keyurl: the web address was not stored. No key was found: Windows "
                     "lists no HID device with the key's IDs 3689:8762."}},
        CommandCase{"set_refused_password",
                    kKeyed,
                    {"set", "http://a.b/"},
                    {kKeyOnMouse, "KEYURL_TEST_KEY_PASSWORD=11111111:22222222"},
                    1,
                    "",
                    {kWriteFailure, "did not take the web address: it refused the write password"}},
        CommandCase{"set_device_that_is_not_the_key",
                    kKeyed,
                    {"set", "--device", "@keyboard", "http://a.b/"},
                    {kKeyOnMouse},
                    1,
                    "",
                    {kWriteFailure, "No key answers at \\\\?\\hid#vid_845e&pid_0002"}},
        CommandCase{"set_166_bytes",
                    kKeyed,
                    {"set", k166},
                    {kKeyOnMouse},
                    1,
                    "",
                    {kWriteFailure, "The web address has 166 bytes; the key holds at most 165."}},
        CommandCase{"set_256_bytes",
                    kKeyed,
                    {"set", k256},
                    {kKeyOnMouse},
                    1,
                    "",
                    {kLengthMessage, "The web address has 256 bytes"}},
        // A Chinese URL, typed in a shell whose ANSI code page has no Chinese:
        // the command takes the UTF-16 command line and stores code page 936.
        CommandCase{"set_chinese_url_json",
                    kKeyed,
                    {"--json", "set", "http://例子.cn/"},
                    {kKeyOnMouse},
                    0,
                    "{\"stored\":true,\"message\":\"" + kSuccess +
                        "\",\"device\":\"@json_mouse\",\"url\":\"http://例子.cn/\","
                        "\"url_hex\":\"687474703A2F2FC0FDD7D32E636E2F\"}\r\n",
                    {}},
        // The limits count the stored bytes: 83 Chinese characters are 166.
        CommandCase{"set_83_chinese_characters",
                    kKeyed,
                    {"set", [] {
                       std::string url;
                       for (int i = 0; i < 83; ++i) url += "例";
                       return url;
                     }()},
                    {kKeyOnMouse},
                    1,
                    "",
                    {kWriteFailure, "The web address has 166 bytes; the key holds at most 165."}},
        // A character code page 936 lacks is named, not stored as '?'.
        CommandCase{"set_refuses_a_character_without_a_cp936_form",
                    kKeyed,
                    {"set", "http://x/\U0001F600"},
                    {kKeyOnMouse},
                    2,
                    "",
                    {"keyurl: the URL's character U+1F600 (\U0001F600) has no form in code page 936",
                     "(%F0%9F%98%80)", "Try 'keyurl --help'.\r\n"}},
        CommandCase{"set_url_hex_unconverted",
                    kKeyed,
                    {"--json", "set", "--url-hex", "E4BE8B"},
                    {kKeyOnMouse},
                    0,
                    "{\"stored\":true,\"message\":\"" + kSuccess +
                        "\",\"device\":\"@json_mouse\",\"url\":\"\u6E1A\xEF\xBF\xBD\","
                        "\"url_hex\":\"E4BE8B\"}\r\n",
                    {}},
        CommandCase{"list_without_key", kPlain, {"list"}, {}, 0,
                    "No key was found: Windows lists no HID device with the key's IDs 3689:8762. Check "
                    "that the key is plugged in and that Device Manager shows it under Human "
                    "Interface Devices (VID_3689&PID_8762) with no warning sign.\r\n",
                    {}},
        // Many keys: the stand-in's key has no serial number, and a device
        // interface path names its port itself.
        CommandCase{"set_all",
                    kKeyed,
                    {"set", "http://a.b/", "--all"},
                    {kKeyOnMouse},
                    0,
                    "stored  @mouse  serial (none)  bus (unknown): " + kSuccess + "\r\n1 of 1 keys stored\r\n",
                    {}},
        CommandCase{"set_all_json",
                    kKeyed,
                    {"set", "http://a.b/", "--all", "--json"},
                    {kKeyOnMouse},
                    0,
                    "{\"device\":\"@json_mouse\",\"serial\":\"\",\"bus\":\"\",\"stored\":true,\"message\":\"" +
                        kSuccess + "\",\"url\":\"http://a.b/\",\"url_hex\":\"687474703A2F2F612E622F\"}\r\n"
                        "{\"keys_stored\":1,\"keys_failed\":0}\r\n",
                    {}},
        CommandCase{"set_all_without_key", kPlain, {"set", "http://a.b/", "--all"}, {}, 1, "",
                    {"keyurl: No key was found"}},
        CommandCase{"set_serial_none_matches",
                    kKeyed,
                    {"set", "http://a.b/", "--serial", "K1"},
                    {kKeyOnMouse},
                    1,
                    "",
                    {"keyurl: No key has the serial number K1; the keys plugged in are ", "(no serial number)."}},
        CommandCase{"set_serial_and_all", kKeyed, {"set", "x", "--serial", "K1", "--all"}, {kKeyOnMouse}, 2, "",
                    {"The options --device, --serial and --all each say which keys to write"}},
        CommandCase{"version", kKeyed, {"--version"}, {}, 0, "keyurl " KEYURL_VERSION "\r\n", {}},
        CommandCase{"version_short", kKeyed, {"-V"}, {}, 0, "keyurl " KEYURL_VERSION "\r\n", {}},
        // A usage error: one sentence and where to read more, not the usage.
        CommandCase{"no_command", kKeyed, {}, {}, 2, "",
                    {"keyurl: Say what to do: set, watch, list.\r\nTry 'keyurl --help'.\r\n"}},
        CommandCase{"set_without_address", kKeyed, {"set"}, {}, 2, "",
                    {"The command set needs the web address to store."}},
        CommandCase{"show_is_for_the_virtual_key", kKeyed, {"show"}, {}, 2, "",
                    {"There is no command \"show\"."}},
        CommandCase{"unknown_option", kKeyed, {"--key-file", "x", "list"}, {}, 2, "",
                    {"There is no option --key-file."}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// "> " lines of a trace, as the Linux command prints them but for a report of
// 33 bytes: the stand-in key declares a longer feature report than the
// 21 bytes a request needs, and the rest goes as zeros.
std::vector<std::string> Padded(const std::vector<std::string>& requests) {
  std::vector<std::string> padded;
  for (const std::string& line : requests) {
    std::string longer = line;
    for (std::size_t i = 21; i < TEST_KEY_FEATURE_LENGTH; ++i) longer += " 00";
    padded.push_back(longer);
  }
  return padded;
}

struct TraceCase {
  const char* name;
  std::vector<std::string> environment;
  const std::vector<std::string>* requests;
  const char* type_answer;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class KeyurlExeTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(KeyurlExeTrace, PrintsEveryReportOfATwentyByteAddress) {
  CommandRun r = RunCommand(kKeyed, {"--trace", "set", kTwentyByteUrl}, GetParam().environment);
  EXPECT_EQ(r.status, 0u) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("> ", 0) != 0) continue;
    sent.push_back(lines[i]);
    // The key's answer follows every request: status 0 for a write, the
    // key's type for the type query.
    ASSERT_LT(i + 1, lines.size());
    const bool type_query = lines[i].rfind("> 02 05 ", 0) == 0;
    EXPECT_EQ(lines[i + 1].rfind(type_query ? GetParam().type_answer : "< 00 ", 0), 0u)
        << lines[i + 1];
  }
  EXPECT_EQ(sent, Padded(*GetParam().requests));
  // After each answer, what the exchange was in words.
  std::size_t decoded = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("< ", 0) != 0) continue;
    EXPECT_EQ(lines[i + 1].rfind("  = ", 0), 0u) << lines[i + 1];
    EXPECT_TRUE(Contains(lines[i + 1], ": accepted") || Contains(lines[i + 1], "type query: type"))
        << lines[i + 1];
    ++decoded;
  }
  EXPECT_EQ(decoded, sent.size());
  EXPECT_TRUE(Contains(r.out, "  = block write 8 bytes at 320..327: accepted\r\n")) << r.out;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    KeyTypes, KeyurlExeTrace,
    testing::Values(TraceCase{"type_0_blocks", {kKeyOnMouse}, &kBlockKeyRequests, "< 00 "},
                    TraceCase{"type_3_bytes", {kKeyOnMouse, "KEYURL_TEST_KEY_TYPE=3"},
                              &kBytewiseKeyRequests, "< 03 "}),
    [](const testing::TestParamInfo<TraceCase>& info) { return info.param.name; });

// Another program holds something else by the lock's name: the library gets
// no lock and sends nothing, and the command says why.
TEST(KeyurlExeLock, NamesALockItCannotHave) {
  HANDLE other = CreateEventA(nullptr, TRUE, FALSE, "ex_sim");
  ASSERT_NE(other, nullptr);
  CommandRun r = RunCommand(kKeyed, {"set", "http://a.b/"}, {kKeyOnMouse});
  CloseHandle(other);
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, kWriteFailure)) << r.err;
  EXPECT_TRUE(Contains(r.err, "keyurl: the web address was not stored. The key lock, the semaphore "
                              "\"ex_sim\", cannot be opened: error 6"))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "Without the key lock no write is sent.\r\n")) << r.err;
}

// A pipe is as much "redirected" as a file: the same UTF-8 bytes.
TEST(KeyurlExeOutput, PipeGetsUtf8) {
  CommandRun r = RunCommand(kKeyed, {"set", "http://a.b/"}, {kKeyOnMouse}, Output::kPipe);
  EXPECT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(r.out.substr(0, kSuccess.size() + 2), kSuccess + "\r\n");
}

TEST(KeyurlExeOutput, HelpSaysHowTheMessagesAreWritten) {
  for (const char* help : {"--help", "/?"}) {
    CommandRun r = RunCommand(kKeyed, {help});
    EXPECT_EQ(r.status, 0u) << help;
    EXPECT_TRUE(Contains(r.out, "Usage:\r\n  keyurl set URL [--device PATH] [--trace] [--json]\r\n"))
        << help;
    EXPECT_TRUE(Contains(r.out, "output redirected to a file or a pipe is UTF-8")) << r.out;
    EXPECT_TRUE(Contains(r.out, "the command line's Unicode")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Exit status:\r\n  set            0 stored;")) << r.out;
    EXPECT_FALSE(Contains(r.out, "--key-file"));
  }
}

// One line a key, with its version: what tells two keys apart.
TEST(KeyurlExeOutput, ListShowsTheKeysVersion) {
  CommandRun r = RunCommand(kKeyed, {"list"}, {kKeyOnMouse});
  EXPECT_EQ(r.status, 0u) << r.err;
  const std::string mouse = WinePath(0x0001);
  ASSERT_FALSE(mouse.empty());
  EXPECT_EQ(r.out.rfind(mouse + "  3689:8762  version ", 0), 0u) << r.out;
  EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
  r = RunCommand(kKeyed, {"--json", "list"}, {kKeyOnMouse});
  EXPECT_TRUE(Contains(r.out, "\"vendor\":\"3689\",\"product\":\"8762\",\"version\":\"")) << r.out;
}

}  // namespace

namespace {

// watch: the key plugged in when it starts is written first; --count 1 then
// ends the run, and the log keeps the key's line.
TEST(KeyurlExeWatch, WritesTheKeyThereAndKeepsItsLine) {
  char directory[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof directory, directory), 0u);
  const std::string log = std::string(directory) + "keyurl-watch-test.jsonl";
  DeleteFileA(log.c_str());
  CommandRun r = RunCommand(kKeyed, {"watch", "http://a.b/", "--count", "1", "--log", log}, {kKeyOnMouse});
  EXPECT_EQ(r.status, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("  stored  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\n1 of 1 keys stored\r\n"), std::string::npos) << r.out;
  const std::string kept = ReadWholeFile(log);
  DeleteFileA(log.c_str());
  EXPECT_EQ(kept.rfind("{\"time\":\"", 0), 0u) << kept;
  EXPECT_NE(kept.find("\"stored\":true,\"message\":\"" + kSuccess + "\""), std::string::npos) << kept;
  EXPECT_NE(kept.find("\"url_hex\":\"687474703A2F2F612E622F\"}\n"), std::string::npos) << kept;
}

// A directory is no log: refused before any key is written.
TEST(KeyurlExeWatch, RefusesADirectoryAsTheLog) {
  char directory[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof directory, directory), 0u);
  CommandRun r = RunCommand(kKeyed, {"watch", "http://a.b/", "--count", "1", "--log", directory, "--json"},
                            {kKeyOnMouse});
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.out.rfind("{\"error\":\"log_file\"", 0), 0u) << r.out;
}

}  // namespace
