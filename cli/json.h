// JSON text for --json output: always well-formed UTF-8 (RFC 8259), whatever
// bytes a path, a web address or a message holds.
#pragma once

#include <string>

#include "programs/common/terminal_safe.h"
#include "programs/common/utf8.h"

// Quoted and escaped. Well-formed UTF-8 passes as it is, but for the control
// characters (C0, DEL, C1), escaped as \u00XX so that a terminal shown the
// output takes none of them as a command, and the characters that are not
// shown but change how the text around them reads (InvisibleCharacter), as
// \uXXXX. Each piece that is not well-formed
// UTF-8 becomes one U+FFFD: the string then no longer says which bytes they
// were, which JsonBytesMember adds.
inline std::string JsonString(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    bool whole;
    const std::size_t step = Utf8Step(b, text.size(), i, &whole);
    unsigned control = 0x100;  // none
    if (!whole) {
      out += "\xEF\xBF\xBD";
    } else if (b[i] == '"' || b[i] == '\\') {
      out += '\\';
      out += static_cast<char>(b[i]);
    } else if (b[i] < 0x20 || b[i] == 0x7F) {
      control = b[i];
    } else if (b[i] == 0xC2 && b[i + 1] < 0xA0) {
      control = b[i + 1];  // U+0080..U+009F
    } else if (const std::uint32_t code = Utf8CodePoint(b + i, step); InvisibleCharacter(code)) {
      // Beyond U+FFFF (the tag characters) as a UTF-16 surrogate pair.
      const std::uint32_t units[2] = {code > 0xFFFF ? 0xD800 + ((code - 0x10000) >> 10) : code,
                                      code > 0xFFFF ? 0xDC00 + ((code - 0x10000) & 0x3FF) : 0};
      for (std::uint32_t unit : units) {
        if (unit == 0) break;
        const char escaped[] = {'\\', 'u', hex[unit >> 12], hex[(unit >> 8) & 15],
                                hex[(unit >> 4) & 15], hex[unit & 15]};
        out.append(escaped, sizeof escaped);
      }
    } else {
      out.append(text, i, step);
    }
    if (control < 0x100) {
      const char escaped[] = {'\\', 'u', '0', '0', hex[control >> 4], hex[control & 15]};
      out.append(escaped, sizeof escaped);
    }
    i += step;
  }
  return out + "\"";
}

// "name":"text" for bytes that are a path or a web address, which need not be
// text at all; when they are not well-formed UTF-8, followed by
// "name_hex":"..." with every byte, in upper-case hex, so that the value
// is never lost and a U+FFFD that stands for bad bytes is told from one that
// was given.
inline std::string JsonBytesMember(const std::string& name, const std::string& bytes) {
  std::string member = "\"" + name + "\":" + JsonString(bytes);
  if (FirstNonUtf8Byte(bytes) == 0) return member;
  static const char hex[] = "0123456789ABCDEF";
  member += ",\"" + name + "_hex\":\"";
  for (unsigned char c : bytes) {
    member += hex[c >> 4];
    member += hex[c & 15];
  }
  return member + "\"";
}
