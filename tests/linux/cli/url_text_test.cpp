// The web address between the user's text and the key's code page 936 bytes,
// at both ends of each byte range that decides what a byte is: a lead byte
// (0x81..0xFE), a trail byte (0x40..0x7E and 0x80..0xFE), and the bytes just
// outside them. The terminal here takes UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli/url_text.h"

namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD, for a byte that is no character

struct Case {
  const char* name;
  std::string bytes;
  std::string as_utf8;     // UrlAsUtf8
  std::string on_terminal; // UrlForTerminal
};

const Case kCases[] = {
    {"0x80 alone is the euro sign", "\x80", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"lead 0x81, trail 0x40 (both lowest)", "\x81\x40", "\xE4\xB8\x82", "\xE4\xB8\x82"},
    {"trail 0x3F is none", "\x81\x3F", kBad + "?", "\\x81?"},
    {"trail 0x7E, the last below DEL", "\x81\x7E", "\xE4\xBA\x8A", "\xE4\xBA\x8A"},
    {"trail 0x7F is none", "\x81\x7F", kBad + "\x7F", "\\x81\\x7F"},
    {"trail 0x80, the first above DEL", "\x81\x80", "\xE4\xBA\x90", "\xE4\xBA\x90"},
    {"trail 0xFE (highest)", "\x81\xFE", "\xE4\xBE\xA2", "\xE4\xBE\xA2"},
    {"trail 0xFF is none", "\x81\xFF", kBad + kBad, "\\x81\\xFF"},
    {"lead 0xFE (highest)", "\xFE\x40", "\xEF\xA8\x8C", "\xEF\xA8\x8C"},
    {"0xFF is no lead", "\xFF\x40", kBad + "@", "\\xFF@"},
    {"a lead byte at the end", "a\x81", "a" + kBad, "a\\x81"},
    {"controls and the backslash", "\x1B[2J\\", "\x1B[2J\\", "\\x1B[2J\\x5C"},
    {"ASCII as it is", "http://a.cn/~", "http://a.cn/~", "http://a.cn/~"},
};

TEST(UrlText, StoredBytesReadAsCodePage936AtEveryRangesEnds) {
  setenv("LC_ALL", "C.UTF-8", 1);
  for (const Case& c : kCases) {
    EXPECT_EQ(UrlAsUtf8(c.bytes), c.as_utf8) << c.name;
    EXPECT_EQ(UrlForTerminal(c.bytes), c.on_terminal) << c.name;
  }
}

TEST(UrlText, TypedTextBecomesTheKeysBytesOrIsRefused) {
  setenv("LC_ALL", "C.UTF-8", 1);
  struct Typed {
    std::string text;
    bool stored;
    std::string bytes;
  };
  const Typed cases[] = {
      {"http://\xE4\xBE\x8B.cn/", true, "http://\xC0\xFD.cn/"},  // 例
      {"\xE2\x82\xAC", true, "\x80"},                             // the euro sign
      {"\xF0\x9F\x98\x80", false, ""},                            // no CP936 form
      {"a\xFF", false, ""},                                       // no UTF-8
  };
  for (const Typed& c : cases) {
    std::string bytes, error;
    EXPECT_EQ(UrlToKeyBytes(c.text, &bytes, &error), c.stored) << c.text;
    if (c.stored) {
      EXPECT_EQ(bytes, c.bytes);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(UrlText, UrlHexTakesPairsOfDigitsWithOptionalSeparators) {
  struct Hex {
    const char* text;
    bool parsed;
    std::string bytes;
  };
  const Hex cases[] = {
      {"", true, ""},
      {"00", true, std::string(1, '\0')},
      {"fF:0a 9A", true, "\xFF\x0A\x9A"},
      {"0", false, ""},
      {"0g", false, ""},
      {"0x41", false, ""},
      {"4-1", false, ""},
  };
  for (const Hex& c : cases) {
    std::string bytes = "unchanged";
    EXPECT_EQ(ParseUrlHex(c.text, &bytes), c.parsed) << c.text;
    if (c.parsed) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

}  // namespace
