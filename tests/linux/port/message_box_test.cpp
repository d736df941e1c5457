// The message box of a machine without a display: one line on standard
// error, in the character set of the user's locale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "export/messages.h"
#include "text/terminal_text.h"
#include "platform/winapi.h"
#include "tests/support/temp_tree.h"

namespace {

// "设置成功。" in code page 936.
const char kSuccess936[] = "\xC9\xE8\xD6\xC3\xB3\xC9\xB9\xA6\xA1\xA3";

std::string BoxOutput(const char* locale, const char* text, const char* caption, int* result) {
  setenv("LC_ALL", locale, 1);
  TempTree tree;
  std::string captured = tree.path() + "/stderr";
  std::fflush(stderr);
  int saved = dup(2);
  FILE* file = std::fopen(captured.c_str(), "w");
  dup2(fileno(file), 2);
  *result = MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(file);
  unsetenv("LC_ALL");
  FILE* in = std::fopen(captured.c_str(), "r");
  char buffer[256];
  std::size_t got = std::fread(buffer, 1, sizeof buffer, in);
  std::fclose(in);
  return std::string(buffer, got);
}

struct BoxCase {
  const char* name;
  const char* locale;
  const char* text;
  const char* caption;
  const char* expected;
};

class MessageBox : public testing::TestWithParam<BoxCase> {};

TEST_P(MessageBox, WritesCaptionAndTextAndAnswersOk) {
  const BoxCase& c = GetParam();
  int result = 0;
  EXPECT_EQ(BoxOutput(c.locale, c.text, c.caption, &result), c.expected);
  EXPECT_EQ(result, IDOK);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, MessageBox,
    testing::Values(
        // The library's box: the message as caption and text, shown once.
        BoxCase{"utf8_terminal", "C.UTF-8", kSuccess936, kSuccess936, "设置成功。\n"},
        // The C and POSIX locales name plain ASCII, which would show only
        // '?'; their terminals take UTF-8.
        BoxCase{"c_locale", "C", kSuccess936, kSuccess936, "设置成功。\n"},
        BoxCase{"posix_locale", "POSIX", kSuccess936, kSuccess936, "设置成功。\n"},
        BoxCase{"caption_differs", "C.UTF-8", kSuccess936, "keyurl", "keyurl: 设置成功。\n"},
        BoxCase{"no_caption", "C.UTF-8", "plain", nullptr, "plain\n"}),
    [](const testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

TEST(TerminalText, InvalidCp936PassesThroughUnchanged) {
  setenv("LC_ALL", "C.UTF-8", 1);
  // 0x81 opens a two-byte character; alone at the end it is no character.
  EXPECT_EQ(keyurl_text::Cp936ToTerminal("abc\x81"), "abc\x81");
  EXPECT_EQ(keyurl_text::TerminalCharset(), "UTF-8");
  unsetenv("LC_ALL");
}

// The user's locale as setlocale(LC_CTYPE, "") reads it: LC_ALL over
// LC_CTYPE over LANG, empty values unset. Names that say their set are taken
// at their word (not installed, xx_XX.utf8 is still UTF-8); others are
// loaded, and one that cannot be leaves the program's own (C here).
TEST(TerminalText, TheCharsetComesFromTheUsersLocaleVariables) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* charset;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "ANSI_X3.4-1968"},
      {nullptr, nullptr, "POSIX", "ANSI_X3.4-1968"},
      {nullptr, nullptr, "C.UTF-8", "UTF-8"},
      {nullptr, nullptr, "xx_XX.utf8", "UTF-8"},
      {nullptr, nullptr, "de_DE.UTF-8@euro", "UTF-8"},
      {nullptr, "C.UTF-8", "C", "UTF-8"},
      {"C", "C.UTF-8", "C.UTF-8", "ANSI_X3.4-1968"},
      {"", "", "C.UTF-8", "UTF-8"},
      {nullptr, nullptr, "xx_XX", "ANSI_X3.4-1968"},
      {nullptr, nullptr, "xx_XX.ISO-8859-1", "ANSI_X3.4-1968"},
  };
  for (const Case& c : cases) {
    const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (int i = 0; i < 3; ++i) {
      if (values[i] == nullptr) unsetenv(names[i]);
      else setenv(names[i], values[i], 1);
    }
    EXPECT_EQ(keyurl_text::TerminalCharset(), c.charset)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  unsetenv("LANG");
}

// The three messages read right without iconv: each one decodes to its
// text through the library's own table, and the table agrees with iconv's
// CP936 wherever this system has that module.
TEST(TerminalText, TheThreeMessagesDecodeWithoutIconv) {
  struct Message {
    const char* cp936;
    const char* utf8;
  };
  const Message messages[] = {
      {kSuccessMessage, "设置成功。"},
      {kLengthMessage, "输入的网址不能大于255个字符，请重新输入。"},
      {kWriteFailureMessage, "写入加密锁错误，可能是写密码不正确。"},
  };
  for (const Message& m : messages) {
    std::string decoded;
    ASSERT_TRUE(keyurl_text::DecodeMessageText(m.cp936, &decoded)) << m.utf8;
    EXPECT_EQ(decoded, m.utf8);
    std::string by_iconv;
    if (keyurl_text::ConvertText(m.cp936, "CP936", "UTF-8", &by_iconv)) {
      EXPECT_EQ(by_iconv, m.utf8);
    }
  }
}

TEST(TerminalText, OtherTextIsNotTakenForTheMessages) {
  std::string decoded = "unchanged";
  // A character outside the messages (0xB0A1 is another hanzi), a lone lead
  // byte at the end, and a trail byte that makes no message character.
  for (const char* text : {"\xB0\xA1", "ok\xC9", "\xC9\x41"}) {
    EXPECT_FALSE(keyurl_text::DecodeMessageText(text, &decoded)) << text;
  }
  EXPECT_EQ(decoded, "unchanged");
  ASSERT_TRUE(keyurl_text::DecodeMessageText("plain ASCII", &decoded));
  EXPECT_EQ(decoded, "plain ASCII");
}

}  // namespace
