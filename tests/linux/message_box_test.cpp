// The message box of a machine without a display: one line on standard
// error, in the character set of the user's locale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/terminal_text.h"
#include "platform/winapi.h"
#include "tests/linux/temp_tree.h"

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
        // A terminal without Chinese: the characters it lacks become '?'.
        BoxCase{"ascii_terminal", "C", kSuccess936, kSuccess936, "?????\n"},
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

}  // namespace
