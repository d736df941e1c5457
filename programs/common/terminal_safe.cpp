// Control characters out of text bound for a terminal.
#include "programs/common/terminal_safe.h"

#include <cstdint>
#include <cstdio>

#include "programs/common/utf8.h"

namespace {

void AppendByte(std::string* out, unsigned char c) {
  char escaped[8];
  // The hex is uppercase, and the four characters of "\xNN" plus the terminating NUL fit in eight
  // bytes.
  std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
  *out += escaped;
}

}  // namespace

bool InvisibleCharacter(std::uint32_t c) {
  return c == 0x00AD || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF ||
         (c >= 0xE0000 && c <= 0xE007F);
}

std::string TerminalSafe(std::string_view text, bool utf8_terminal) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = b[i];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // C0 controls and DEL are escaped always. Without a UTF-8 terminal, so is every byte above
    // 0x7E.
    if (c < 0x80 || !utf8_terminal) {
      AppendByte(&out, c);
      ++i;
      continue;
    }
    bool whole;
    const std::size_t step = Utf8Step(b, text.size(), i, &whole);
    // A malformed piece is escaped byte by byte. Its length stops before the first byte that
    // breaks it, so a valid character that follows is still read whole.
    if (!whole) {
      for (std::size_t k = 0; k < step; ++k) AppendByte(&out, b[i + k]);
    } else if (const std::uint32_t code = Utf8CodePoint(b + i, step); code < 0xA0) {
      AppendByte(&out, static_cast<unsigned char>(code));  // C1, as the byte it stands for
    } else if (InvisibleCharacter(code)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(code));
      out += escaped;
    } else {
      out.append(text.substr(i, step));
    }
    i += step;
  }
  return out;
}
