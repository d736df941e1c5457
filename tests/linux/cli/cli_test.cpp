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

#include "tests/linux/programs.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"
#include "tests/support/url_requests.h"

namespace {

// keyurl with a key model answering for <KEYURL_SYSROOT>/dev/hidraw5.
const std::string kKeyurlFakeKey = KEYURL_TEST_FAKE_KEY_BIN;
// Messages in the test locale's character set, UTF-8.
const std::string kSuccess = "设置成功。";
const std::string kWriteFailure = "写入加密锁错误，可能是写密码不正确。";

std::vector<std::string> LinesStartingWith(const std::string& text, char first) {
  std::vector<std::string> picked;
  for (const std::string& line : Lines(text))
    if (!line.empty() && line[0] == first) picked.push_back(line);
  return picked;
}

class VirtualKey : public testing::Test {
 protected:
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {kVirtual, "--key-file", key_file});
    return RunProgram(args, Utf8());
  }

  // Runs the command a hint gives between backticks, through a shell as a
  // user pasting it would, with URL replaced by url and keyurl-virtual by
  // the program under test. HOME and XDG_STATE_HOME point at an empty
  // directory: a hint that left out the key file would write a key there.
  RunResult RunHint(const std::string& said, const std::string& url) {
    const std::size_t open = said.find('`'), close = said.find('`', open + 1);
    EXPECT_NE(close, std::string::npos) << said;
    if (close == std::string::npos) return {};
    std::string command = said.substr(open + 1, close - open - 1);
    if (const std::size_t at = command.find("URL"); at != std::string::npos)
      command.replace(at, 3, url);
    command.replace(0, std::string("keyurl-virtual").size(), "'" + kVirtual + "'");
    const std::string home = tree.path() + "/home";
    std::filesystem::create_directories(home);
    RunResult r = RunProgram({"/bin/sh", "-c", command},
                             Utf8({"HOME=" + home, "XDG_STATE_HOME=" + home + "/state"}));
    EXPECT_FALSE(std::filesystem::exists(home + "/state")) << "the hint wrote the default key";
    return r;
  }

  TempTree tree;
  std::string key_file = tree.path() + "/key";
};

struct TraceCase {
  const char* name;
  std::vector<std::string> key_options;
  const std::vector<std::string>* requests;
  std::vector<std::string> decoded;  // the "  = " lines, one after each answer
};

const std::vector<std::string> kRecordHead = {
    "  = block write 8 bytes at 320..327: accepted", "  = block write 1 byte at 328: accepted",
    "  = block write 1 byte at 329: accepted", "  = type query: type 0"};

std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<std::string> BytewiseTail() {
  std::vector<std::string> lines;
  char line[64];
  for (unsigned i = 0; i < 20; ++i) {
    std::snprintf(line, sizeof line, "  = byte write 0x%02X at %u: accepted",
                  static_cast<unsigned char>(kTwentyByteUrl[i]), 330 + i);
    lines.push_back(line);
  }
  return lines;
}

class VirtualKeyTrace : public VirtualKey, public testing::WithParamInterface<TraceCase> {};

TEST_P(VirtualKeyTrace, PrintsEveryReportOfATwentyByteAddress) {
  std::vector<std::string> args = GetParam().key_options;
  for (const char* arg : {"--trace", "set", kTwentyByteUrl}) args.push_back(arg);
  RunResult r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, '>'), *GetParam().requests);
  // Every request is followed by its answer.
  std::vector<std::string> lines = Lines(r.out);
  std::size_t answers = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i][0] != '>') continue;
    ASSERT_EQ(lines[i + 1].rfind("< ", 0), 0u) << "no answer after " << lines[i];
    ++answers;
  }
  EXPECT_EQ(answers, GetParam().requests->size());
  // Each answer is followed by what the exchange was, in words.
  std::vector<std::string> decoded;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i][0] != '<') continue;
    ASSERT_EQ(lines[i + 1].rfind("  = ", 0), 0u) << "no decoded line after " << lines[i];
    decoded.push_back(lines[i + 1]);
  }
  std::vector<std::string> expected = GetParam().decoded;
  if (GetParam().key_options.size() == 2) expected[3] = "  = type query: type 3";
  EXPECT_EQ(decoded, expected);
  EXPECT_TRUE(Contains(r.out, kSuccess + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    KeyTypes, VirtualKeyTrace,
    testing::Values(
        TraceCase{"type_0_blocks", {}, &kBlockKeyRequests,
                  Joined(kRecordHead, {"  = block write 8 bytes at 330..337: accepted",
                                       "  = block write 8 bytes at 338..345: accepted",
                                       "  = block write 4 bytes at 346..349: accepted"})},
        TraceCase{"type_3_bytes", {"--key-type", "3"}, &kBytewiseKeyRequests,
                  Joined(kRecordHead, BytewiseTail())}),
    [](const testing::TestParamInfo<TraceCase>& info) { return info.param.name; });

TEST_F(VirtualKey, ShowAfterSetPrintsTheRecordFromTheKeptFile) {
  ASSERT_EQ(Run({"set", kTwentyByteUrl}).status, 0);
  EXPECT_EQ(std::filesystem::file_size(key_file), 2048u + 1 + 8);
  RunResult r = Run({"show"});  // a new process: only the file carries the key over
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "marker  320..327  \"Kelmor6A\"\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "flag    328       1\n"));
  EXPECT_TRUE(Contains(r.out, "length  329       20\n"));
  EXPECT_TRUE(Contains(r.out, std::string("URL     330..     ") + kTwentyByteUrl + "\n"));
  EXPECT_TRUE(Contains(r.out, " 320 0x140  4B 65 6C 6D 6F 72 36 41 01 14 68 74 74 70 73 3A  "
                              "|Kelmor6A..https:|\n"));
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

TEST_F(VirtualKey, KeyOfAnotherPasswordRefusesAndKeepsItsMemory) {
  RunResult r = Run({"--password", "0123456789ABCDEF", "set", kTwentyByteUrl});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, kWriteFailure)) << r.err;
  EXPECT_TRUE(Contains(r.err, "refused the write password"));
  r = Run({"show"});
  EXPECT_TRUE(Contains(r.out, "write password 01234567:89ABCDEF"));  // kept
  EXPECT_TRUE(Contains(r.out, "no web address record"));
  EXPECT_TRUE(Contains(r.out, "length  329       0\n"));
  // Every later set is refused too, and says how to get the library's
  // password back; doing so stores again. The trace says the key refused.
  r = Run({"--trace", "set", kTwentyByteUrl});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LinesStartingWith(r.out, ' '),
            std::vector<std::string>{"  = block write 8 bytes at 320..327: refused"}) << r.out;
  EXPECT_TRUE(Contains(r.err, "This virtual key's write password is 01234567:89ABCDEF, not the "
                              "library's 3A7C5E91:3A7C5E91; `keyurl-virtual --key-file " +
                              key_file + " --password 3A7C5E91:3A7C5E91 set URL`")) << r.err;
  // The hint is followed as it is written, by a shell: it names this key
  // file, so it mends this key and not the default one.
  r = RunHint(r.err, kTwentyByteUrl);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(Run({"show"}).out, "write password 3A7C5E91:3A7C5E91"));
  EXPECT_FALSE(Contains(Run({"--password", "3A7C5E91:3A7C5E91", "set", "x"}).err, "password is"));
}

// A command started with some of 0, 1 and 2 closed: the descriptors it opens
// (the key file, the lock beside it, the one it saves through) must not take
// those numbers, or the refusal text it writes to "standard error" would go
// into them. The key refuses here, so there is text to write.
TEST_F(VirtualKey, ClosedStandardStreamsReceiveNothingOfTheKeyOrItsLock) {
  ASSERT_EQ(Run({"--password", "0123456789ABCDEF", "set", kTwentyByteUrl}).status, 1);
  const std::string key_before = ReadFile(key_file);
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    for (const char* command : {"set", "show"}) {
      RunSetup setup = Utf8();
      setup.closed = closed;
      std::vector<std::string> args = {kVirtual, "--key-file", key_file, command};
      if (std::string(command) == "set") args.push_back(kTwentyByteUrl);
      RunResult r = RunProgram(args, setup);
      const std::string which = std::string(command) + " with " + std::to_string(closed.size()) +
                                " closed from " + std::to_string(closed.front());
      EXPECT_EQ(r.status, std::string(command) == "set" ? 1 : 0) << which;
      EXPECT_EQ(ReadFile(key_file), key_before) << which;
      EXPECT_EQ(ReadFile(key_file + ".lock"), "") << which;
    }
  }
}

// show and list only read: they never make or change the key file, and show
// of a file that is not there says so instead of showing a blank key.
TEST_F(VirtualKey, ShowAndListNeverMakeTheKeyFile) {
  RunResult r = Run({"show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "keyurl-virtual: There is no key file " + key_file + ": run `keyurl-virtual "
                       "--key-file " + key_file + " set URL` to make it.\n");
  EXPECT_EQ(Run({"--json", "show"}).status, 1);
  r = Run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "virtual-key  3689:8762  version 1.00  bus virtual: " + key_file)) << r.out;
  EXPECT_FALSE(std::filesystem::exists(key_file));

  ASSERT_EQ(Run({"--key-type", "3", "set", "http://a.b/"}).status, 0);
  const auto written = std::filesystem::last_write_time(key_file);
  const std::string bytes = [&] {
    std::ifstream file(key_file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }();
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"show"}, {"list"}, {"--json", "list"}, {"--key-type", "0", "show"}}) {
    Run(command);
    std::ifstream file(key_file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), bytes);
  }
  EXPECT_EQ(std::filesystem::last_write_time(key_file), written);
  EXPECT_TRUE(Contains(Run({"show"}).out, "(type 3,"));  // kept by set
}

// A key file that cannot be saved: the key took the address, but the file is
// the key, so nothing was stored, and no output says it was. The save is made
// to fail by a file size limit the lock file fits under and the key does not.
TEST_F(VirtualKey, AKeyFileThatCannotBeSavedIsNeverReportedStored) {
  for (const bool json : {false, true}) {
    std::string command = "ulimit -f 1; trap '' XFSZ; exec '" + kVirtual + "' --key-file '" +
                          key_file + "'" + (json ? " --json" : "") + " set http://a.b/";
    RunResult r = RunProgram({"/bin/sh", "-c", command}, Utf8());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out, kSuccess)) << r.out;
    EXPECT_FALSE(Contains(r.out, "Key: "));
    EXPECT_TRUE(Contains(json ? r.out : r.err, json ? "\"error_message\":\"The key file " + key_file +
                                                          " cannot be written: File too large."
                                                    : "keyurl-virtual: the web address was not "
                                                      "stored. The key file " + key_file))
        << r.out << r.err;
    if (json) {
      EXPECT_EQ(r.out.rfind("{\"stored\":false,\"message\":\"\",", 0), 0u) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(key_file));
  }
}

TEST_F(VirtualKey, AddressesTooLongAreRefusedWithTheirReason) {
  struct Case {
    std::size_t length;
    const std::string* message;
  };
  for (Case c : {Case{166, &kWriteFailure}, Case{256, &kLengthMessage}}) {
    RunResult r = Run({"set", "http://" + std::string(c.length - 7, 'a')});
    EXPECT_EQ(r.status, 1) << c.length;
    EXPECT_TRUE(Contains(r.err, *c.message)) << r.err;
    EXPECT_TRUE(Contains(r.err, "has " + std::to_string(c.length) + " bytes; the key holds at most 165"));
  }
  // 165 bytes is the longest that fits.
  EXPECT_EQ(Run({"set", "http://" + std::string(158, 'a')}).status, 0);
}

TEST_F(VirtualKey, JsonIsOneObjectWithTheMessageInUtf8) {
  RunResult r = Run({"--json", "--trace", "set", kTwentyByteUrl});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.rfind("{\"stored\":true,\"message\":\"" + kSuccess + "\",\"device\":", 0), 0u)
      << r.out;
  EXPECT_TRUE(Contains(r.out, "\"trace\":[\"" + kBlockKeyRequests[0] + "\",\"< 00 01"));
  r = Run({"--json", "list"});
  EXPECT_EQ(r.out, "{\"keys\":[{\"path\":\"virtual-key\",\"vendor\":\"3689\",\"product\":\"8762\","
                   "\"version\":\"1.00\",\"bus\":\"virtual: " + key_file + "\",\"serial\":\"\"}],"
                   "\"unopened\":[]}\n");
}

TEST_F(VirtualKey, WrongDevicePathSaysNoKeyAnswersThere) {
  RunResult r = Run({"set", "http://a.b/", "--device", "/dev/hidraw99"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "No key answers at /dev/hidraw99: nothing is there.")) << r.err;
  // The hint lists this key file's key, not the default one's.
  EXPECT_TRUE(Contains(r.err, "Run `keyurl-virtual --key-file " + key_file + " list`")) << r.err;
  r = RunHint(r.err.substr(r.err.find("Run `")), "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "virtual-key  3689:8762  version 1.00  bus virtual: " + key_file))
      << r.out;
}

// The web address as the key keeps it: code page 936 bytes, whatever set
// the terminal's locale uses; the locales beside C.UTF-8 are made with
// localedef once for the suite.
class UrlBytes : public VirtualKey {
 protected:
  // Made once, by the first test that needs them (localedef takes a
  // second or two); a failure fails each test that needs them.
  static void MakeLocales() {
    if (locales_ == nullptr) {
      locales_ = new TempTree;
      for (const auto& [source, charset] : {std::pair<const char*, const char*>{"zh_CN", "GBK"},
                                            {"en_US", "ISO-8859-1"}}) {
        const std::string name = std::string(source) + "." + charset;
        RunResult made = RunProgram(
            {"/usr/bin/localedef", "-i", source, "-f", charset, locales_->path() + "/" + name});
        if (made.status != 0) locale_error_ += name + ": " + made.err;
      }
      // glibc's newlocale never frees its copy of LOCPATH: in the
      // sanitizers' build, LeakSanitizer would fail every command here.
      locales_->Write("lsan-suppressions", "leak:__argz_add_sep\n");
    }
    ASSERT_EQ(locale_error_, "") << "localedef made no locale";
  }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }
  static inline std::string locale_error_;

  // In a locale of the system's (C, C.UTF-8), or one MakeLocales made.
  RunResult RunIn(const std::string& locale, std::vector<std::string> args) {
    args.insert(args.begin(), {kVirtual, "--key-file", key_file});
    RunSetup setup;
    setup.env = {"LC_ALL=" + locale};
    if (locales_ != nullptr) {
      setup.env.push_back("LOCPATH=" + locales_->path());
      setup.env.push_back("LSAN_OPTIONS=suppressions=" + locales_->path() + "/lsan-suppressions");
    }
    return RunProgram(args, setup);
  }
  // The length byte at 329 and the bytes from 330 on.
  std::string Record(std::size_t length) {
    std::ifstream file(key_file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes.size() > 329 + length ? bytes.substr(329, 1 + length) : "";
  }

  static TempTree* locales_;
};
TempTree* UrlBytes::locales_ = nullptr;

TEST_F(UrlBytes, TheTerminalsTextBecomesCodePage936) {
  ASSERT_NO_FATAL_FAILURE(MakeLocales());
  struct Case {
    const char* locale;
    std::string argument;  // in the locale's set
    std::string stored;
  };
  const Case cases[] = {
      {"C.UTF-8", "http://例子.cn/", "http://\xC0\xFD\xD7\xD3.cn/"},
      {"C", "http://例子.cn/", "http://\xC0\xFD\xD7\xD3.cn/"},  // the C locale passes UTF-8
      {"C.UTF-8", "http://x/caf\u00e9\u20ac", "http://x/caf\xA8\xA6\x80"},
      {"zh_CN.GBK", "http://\xC0\xFD\xD7\xD3.cn/", "http://\xC0\xFD\xD7\xD3.cn/"},
      {"en_US.ISO-8859-1", "http://x/caf\xE9", "http://x/caf\xA8\xA6"},
      {"C.UTF-8", "http://ascii.example/", "http://ascii.example/"},
  };
  for (const Case& c : cases) {
    RunResult r = RunIn(c.locale, {"set", c.argument});
    EXPECT_EQ(r.status, 0) << c.locale << " " << c.argument << ": " << r.err;
    EXPECT_EQ(Record(c.stored.size()), static_cast<char>(c.stored.size()) + c.stored)
        << c.locale << " " << c.argument;
  }
}

TEST_F(UrlBytes, UrlHexStoresItsBytesUnconverted) {
  RunResult r = RunIn("C.UTF-8", {"set", "--url-hex", "68:74 FF5C e4be8b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Record(7), "\x07" "ht\xFF\x5C\xE4\xBE\x8B");
  // Shown as text where the bytes are CP936 characters, \x escapes where not.
  r = RunIn("C.UTF-8", {"show"});
  EXPECT_TRUE(Contains(r.out, "URL     330..     ht\\xFF\\x5C\u6E1A\\x8B\n")) << r.out;
  r = RunIn("C.UTF-8", {"--json", "show"});
  EXPECT_TRUE(Contains(r.out, "\"url\":\"ht\xEF\xBF\xBD\\\\\u6E1A\xEF\xBF\xBD\",\"url_hex\":\"6874FF5CE4BE8B\""))
      << r.out;
  // An empty address, asked for by name, is a record of length 0.
  EXPECT_EQ(RunIn("C.UTF-8", {"set", "--empty"}).status, 0);
  EXPECT_EQ(Record(0), std::string(1, '\0'));
}

TEST_F(UrlBytes, ShowEchoesTheAddressInTheTerminalsSet) {
  ASSERT_NO_FATAL_FAILURE(MakeLocales());
  ASSERT_EQ(RunIn("C.UTF-8", {"set", "http://例子.cn/"}).status, 0);
  struct Case {
    const char* locale;
    std::string line;
  };
  for (const Case& c : {Case{"C.UTF-8", "URL     330..     http://例子.cn/\n"},
                        Case{"C", "URL     330..     http://例子.cn/\n"},
                        Case{"zh_CN.GBK", "URL     330..     http://\xC0\xFD\xD7\xD3.cn/\n"},
                        // Latin-1 has no Chinese: the bytes, escaped.
                        Case{"en_US.ISO-8859-1", "URL     330..     http://\\xC0\\xFD\\xD7\\xD3.cn/\n"}}) {
    RunResult r = RunIn(c.locale, {"show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, c.line)) << c.locale << ":\n" << r.out;
  }
  RunResult r = RunIn("C.UTF-8", {"--json", "show"});
  EXPECT_TRUE(Contains(r.out, "\"url\":\"http://例子.cn/\",\"url_hex\":\"687474703A2F2FC0FDD7D32E636E2F\""))
      << r.out;
}

TEST_F(UrlBytes, LengthLimitsCountTheStoredBytes) {
  std::string longest;
  for (int i = 0; i < 82; ++i) longest += "例";
  // 82 characters of two bytes and one of one: 165 bytes, the most the key holds.
  RunResult r = RunIn("C.UTF-8", {"set", longest + "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(static_cast<unsigned char>(Record(165)[0]), 165u);
  r = RunIn("C.UTF-8", {"set", longest + "例"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "The web address has 166 bytes; the key holds at most 165.")) << r.err;
  EXPECT_TRUE(Contains(r.err, kWriteFailure));
}

TEST_F(UrlBytes, ACharacterWithoutACodePage936FormIsNamedAndNothingIsWritten) {
  ASSERT_EQ(RunIn("C.UTF-8", {"set", kTwentyByteUrl}).status, 0);
  const std::string before = Record(20);
  RunResult r = RunIn("C.UTF-8", {"--json", "set", "http://x/\U0001F600"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Contains(r.out, "{\"error\":\"usage\",\"error_message\":\"the URL's character "
                              "U+1F600 (\U0001F600) has no form in code page 936")) << r.out;
  EXPECT_TRUE(Contains(r.out, "(%F0%9F%98%80)"));
  EXPECT_EQ(Record(20), before);
  r = RunIn("C.UTF-8", {"set", "http://x/\U0001F600"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, "keyurl-virtual: the URL's character U+1F600 (\U0001F600) has no form "
                              "in code page 936")) << r.err;
  EXPECT_EQ(Record(20), before);
}

struct UsageCase {
  const char* name;
  bool virtual_key;
  std::vector<std::string> args;
  const char* sentence;
};

class UsageErrors : public testing::TestWithParam<UsageCase> {};

// One sentence, then where to read more: not the whole usage text. A usage
// error touches no key file, not even to make it.
TEST_P(UsageErrors, ExitTwoWithOneSentenceAndWhereToReadMore) {
  const UsageCase& c = GetParam();
  TempTree tree;
  const std::string key_file = tree.path() + "/key";
  std::vector<std::string> argv = c.args;
  if (c.virtual_key) argv.insert(argv.begin(), {"--key-file", key_file});
  argv.insert(argv.begin(), c.virtual_key ? kVirtual : kKeyurl);
  RunResult r = RunProgram(argv, Utf8());
  EXPECT_EQ(r.status, 2);
  const std::string program = c.virtual_key ? "keyurl-virtual" : "keyurl";
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0].rfind(program + ": ", 0), 0u) << lines[0];
  EXPECT_TRUE(Contains(lines[0], c.sentence)) << r.err;
  EXPECT_EQ(lines[1], "Try '" + program + " --help'.");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(key_file));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UsageErrors,
    testing::Values(
        UsageCase{"nothing", false, {}, "Say what to do: set, watch, list."},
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
        UsageCase{"password_too_short", true, {"--password", "3A7C", "set", "x"},
                  "16 hexadecimal digits"},
        // The key's type and password change the key, which only set does.
        UsageCase{"key_type_with_show", true, {"--key-type", "3", "show"},
                  "The option --key-type goes with the command set only"},
        UsageCase{"key_type_with_list", true, {"list", "--key-type=3"},
                  "The option --key-type goes with the command set only"},
        UsageCase{"password_with_list", true, {"--password", "0123456789ABCDEF", "list"},
                  "The option --password goes with the command set only"},
        UsageCase{"trace_with_list", false, {"list", "--trace"},
                  "The option --trace goes with the command set only."},
        UsageCase{"url_hex_with_show", true, {"show", "--url-hex", "41"},
                  "The option --url-hex goes with the commands set and watch only."},
        UsageCase{"url_hex_odd_digits", false, {"set", "--url-hex", "414"},
                  "--url-hex needs the web address's bytes as pairs of hex digits"},
        UsageCase{"url_hex_not_hex", true, {"set", "--url-hex", "4G"},
                  "--url-hex needs the web address's bytes as pairs of hex digits"},
        UsageCase{"url_hex_zero_byte", true, {"set", "--url-hex", "41004142"},
                  "--url-hex cannot give a zero byte"},
        UsageCase{"url_hex_and_url", false, {"set", "http://a/", "--url-hex", "41"},
                  "\"http://a/\" is one too many."},
        // A character code page 936 lacks is named, never stored as '?'.
        UsageCase{"emoji", true, {"set", "http://x/\U0001F600"},
                  "the URL's character U+1F600 (\U0001F600) has no form in code page 936"},
        UsageCase{"katakana_middle_dot", false, {"set", "http://x/\u30FB"},
                  "character U+30FB (\u30FB) has no form in code page 936"},
        UsageCase{"c1_control", true, {"set", "http://x/\u0085"}, "character U+0085"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(Keyurl, HelpAndVersion) {
  for (const std::string& program : {kKeyurl, kVirtual}) {
    for (const char* help : {"--help", "-h"}) {
      RunResult r = RunProgram({program, help});
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(Contains(r.out, "Usage:\n"));
      // The exit statuses, command by command.
      EXPECT_TRUE(Contains(r.out, "\nExit status:\n  set            0 stored; 1 not stored")) << r.out;
      EXPECT_TRUE(Contains(r.out, "\n  list           0 listed"));
      EXPECT_EQ(Contains(r.out, "\n  show           0 shown; 1 no key file"), program == kVirtual);
      EXPECT_TRUE(Contains(r.out, "code page 936"));
      EXPECT_EQ(r.out.back(), '\n');
      EXPECT_NE(r.out.substr(r.out.size() - 2), "\n\n");
    }
    for (const char* version : {"--version", "-V"}) {
      RunResult r = RunProgram({program, version});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, std::filesystem::path(program).filename().string() + " " KEYURL_VERSION "\n");
    }
  }
}

TEST(Keyurl, SetAndListWithNoKeySayNoKeyWasFound) {
  TempTree empty_machine;  // a sysfs without hidraw nodes
  RunResult r = RunProgram({kKeyurlTestRoot, "set", kTwentyByteUrl},
                           Utf8({"KEYURL_SYSROOT=" + empty_machine.path()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, kWriteFailure)) << r.err;
  EXPECT_TRUE(Contains(r.err, "No key was found: no hidraw node carries the key's IDs 3689:8762."));
  EXPECT_EQ(r.out, "");
  r = RunProgram({kKeyurlTestRoot, "list"}, Utf8({"KEYURL_SYSROOT=" + empty_machine.path()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("No key was found: no hidraw node carries the key's IDs 3689:8762.", 0), 0u)
      << r.out;
}


// list gives what tells two keys apart: the HID device's place in sysfs
// (the port) and the serial number the kernel took from the key. Without a
// serial number, the line has none.
TEST(Keyurl, ListTellsKeysApartByBusPathAndSerial) {
  const std::string device = "sys/devices/pci0000:00/usb1/1-1/1-1:1.0/0003:3689:8762.0007";
  for (const std::string& serial : {std::string("KX0042"), std::string()}) {
    TempTree machine;
    machine.Write(device + "/uevent", "DRIVER=hid-generic\nHID_ID=0003:00003689:00008762\n"
                                      "HID_NAME=Key\nHID_PHYS=usb-0000:00:14.0-1/input0\n" +
                                      (serial.empty() ? "" : "HID_UNIQ=" + serial + "\n"));
    machine.MakeDirectory("sys/class/hidraw/hidraw5");
    machine.MakeDirectory("dev");
    std::filesystem::create_directory_symlink("../../../../" + device,
                                              machine.path() + "/sys/class/hidraw/hidraw5/device");
    const RunSetup setup = Utf8({"KEYURL_SYSROOT=" + machine.path()});
    RunResult r = RunProgram({kKeyurlFakeKey, "list"}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string node = machine.path() + "/dev/hidraw5";
    EXPECT_EQ(r.out.rfind(node + "  3689:8762  version ", 0), 0u) << r.out;
    EXPECT_TRUE(Contains(r.out, (serial.empty() ? "" : "  serial " + serial) + "  bus /" + device + "\n"))
        << r.out;
    EXPECT_EQ(Contains(r.out, "serial"), !serial.empty()) << r.out;
    r = RunProgram({kKeyurlFakeKey, "--json", "list"}, setup);
    EXPECT_TRUE(Contains(r.out, "\"bus\":\"/" + device + "\",\"serial\":\"" + serial + "\"}")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"product\":\"8762\",\"version\":\"")) << r.out;
  }
}

// Whatever a device says of itself reaches the terminal as printable text:
// a serial number (HID_UNIQ) that holds terminal commands (retitle, clear,
// colour, the C1 form of CSI, a right-to-left override), a bus path whose
// directory names hold them, a --device path that does. --json escapes them
// its own way.
TEST(Keyurl, WhatADeviceOrAPathSaysIsPrintedWithItsControlsEscaped) {
  const std::string serial = "A\x1B]0;owned\x07" "B\x1B[2JC\x1B[31mD\xC2\x9B" "2JE\xE2\x80\xAE" "gnp.exe\x7F";
  const std::string device =
      "sys/devices/pci0000:00/usb1/1-1\x1B[2J/1-1:1.0/0003:3689:8762.0007";
  TempTree machine;
  machine.Write(device + "/uevent", "DRIVER=hid-generic\nHID_ID=0003:00003689:00008762\n"
                                    "HID_NAME=Key\x1B[5m\nHID_UNIQ=" + serial + "\n");
  machine.MakeDirectory("sys/class/hidraw/hidraw5");
  machine.MakeDirectory("dev");
  std::filesystem::create_directory_symlink("../../../../" + device,
                                            machine.path() + "/sys/class/hidraw/hidraw5/device");
  const auto printable = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
      if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
        return false;
      if (text.compare(i, 3, "\xE2\x80\xAE") == 0) return false;
    }
    return true;
  };
  for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=zh_CN.GB18030", "LC_ALL=C"}) {
    RunSetup setup;
    setup.env = {locale, "KEYURL_SYSROOT=" + machine.path()};
    RunResult r = RunProgram({kKeyurlFakeKey, "list"}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(printable(r.out)) << locale << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, "serial A\\x1B]0;owned\\x07B\\x1B[2JC\\x1B[31mD")) << r.out;
    EXPECT_TRUE(Contains(r.out, "1-1\\x1B[2J/1-1:1.0")) << r.out;
    // The JSON form keeps every character, escaped as JSON does.
    r = RunProgram({kKeyurlFakeKey, "--json", "list"}, setup);
    EXPECT_TRUE(printable(r.out)) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"serial\":\"A\\u001b]0;owned\\u0007B")) << r.out;
    EXPECT_TRUE(Contains(r.out, "E\\u202egnp.exe\\u007f\"")) << r.out;
  }
  // The UTF-8 terminal is shown the override as a code point, the others as its bytes.
  RunResult r = RunProgram({kKeyurlFakeKey, "list"}, Utf8({"KEYURL_SYSROOT=" + machine.path()}));
  EXPECT_TRUE(Contains(r.out, "D\\x9B2JE\\u{202E}gnp.exe\\x7F")) << r.out;
  // A path the user gave, in a sentence of set.
  r = RunProgram({kKeyurlFakeKey, "--device", machine.path() + "/dev/\x1B]0;x\x07", "set",
                  kTwentyByteUrl},
                 Utf8({"KEYURL_SYSROOT=" + machine.path()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(printable(r.err)) << r.err;
  EXPECT_TRUE(Contains(r.err, "/dev/\\x1B]0;x\\x07")) << r.err;
}

// A key's hidraw node that the user may not open: list and set say so and
// point at the udev rules. The node is a real hidraw device number in a fake tree.
TEST(Keyurl, ListAndSetExplainAKeyNodeTheUserMayNotOpen) {
  long major_number = HidrawMajor();
  // Labelled root: it makes device nodes, of the hidraw driver's number.
  ASSERT_EQ(geteuid(), 0u) << "makes device nodes: run as root";
  ASSERT_GE(major_number, 0) << "the hidraw driver is not loaded (modprobe hidraw)";
  TempTree machine;
  chmod(machine.path().c_str(), 0755);
  machine.AddHidraw(0, 0x046D, 0xC077, "Mouse");
  machine.AddHidraw(5, 0x3689, 0x8762, "Key");
  machine.MakeDirectory("dev");
  std::string node = machine.path() + "/dev/hidraw5";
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
  EXPECT_EQ(r.out, "{\"keys\":[],\"unopened\":[{\"path\":\"" + node +
                       "\",\"permission_denied\":false}]}\n");
}

}  // namespace
