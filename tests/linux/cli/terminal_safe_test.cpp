// Text from outside on its way to a terminal: both ends of every range of
// bytes and characters that must be escaped, and their neighbours that must
// not, for a UTF-8 terminal and for any other.
#include <gtest/gtest.h>

#include <string>

#include "programs/common/terminal_safe.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string text;
  std::string on_utf8;   // as a UTF-8 terminal is given it
  std::string on_other;  // as any other terminal is given it
};

const EscapeCase kEscapeCases[] = {
    {"NUL, the first C0", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
    {"US, the last C0", "a\x1F" "b", "a\\x1Fb", "a\\x1Fb"},
    {"ESC sequences", "\x1B]0;t\x07\x1B[2J", "\\x1B]0;t\\x07\\x1B[2J", "\\x1B]0;t\\x07\\x1B[2J"},
    {"newline and tab are controls too", "a\nb\tc", "a\\x0Ab\\x09c", "a\\x0Ab\\x09c"},
    {"space and tilde pass", " ~", " ~", " ~"},
    {"DEL", "a\x7F", "a\\x7F", "a\\x7F"},
    {"U+0080, the first C1", "\xC2\x80", "\\x80", "\\xC2\\x80"},
    {"U+009F, the last C1", "\xC2\x9F", "\\x9F", "\\xC2\\x9F"},
    {"U+00A0 after C1 passes on UTF-8", "\xC2\xA0", "\xC2\xA0", "\\xC2\\xA0"},
    {"a raw C1 byte is no UTF-8", "\x9B" "2J", "\\x9B2J", "\\x9B2J"},
    {"a cut sequence", "\xE4\xBE", "\\xE4\\xBE", "\\xE4\\xBE"},
    {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},
    {"CJK passes on UTF-8", "\xE4\xBE\x8B", "\xE4\xBE\x8B", "\\xE4\\xBE\\x8B"},
    {"U+200A before the zero-width range passes", "\xE2\x80\x8A", "\xE2\x80\x8A", "\\xE2\\x80\\x8A"},
    {"U+200B, zero-width space", "\xE2\x80\x8B", "\\u{200B}", "\\xE2\\x80\\x8B"},
    {"U+202E, right-to-left override", "\xE2\x80\xAE", "\\u{202E}", "\\xE2\\x80\\xAE"},
    {"U+202F after the overrides passes", "\xE2\x80\xAF", "\xE2\x80\xAF", "\\xE2\\x80\\xAF"},
    {"U+2069, the last isolate", "\xE2\x81\xA9", "\\u{2069}", "\\xE2\\x81\\xA9"},
    {"U+FEFF, byte-order mark", "\xEF\xBB\xBF", "\\u{FEFF}", "\\xEF\\xBB\\xBF"},
    {"U+E0001, a tag character", "\xF3\xA0\x80\x81", "\\u{E0001}", "\\xF3\\xA0\\x80\\x81"},
    {"a backslash passes (Windows paths)", "\\\\?\\hid#vid_3689", "\\\\?\\hid#vid_3689",
     "\\\\?\\hid#vid_3689"},
};

TEST(TerminalSafe, EscapesEveryControlAndInvisibleCharacterAndNothingElse) {
  for (const EscapeCase& c : kEscapeCases) {
    EXPECT_EQ(TerminalSafe(c.text, true), c.on_utf8) << c.name;
    EXPECT_EQ(TerminalSafe(c.text, false), c.on_other) << c.name;
  }
}

}  // namespace
