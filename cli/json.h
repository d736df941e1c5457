// JSON strings for --json output.
#pragma once

#include <string>

// Quoted and escaped; text must be UTF-8 (bytes that are not pass as \u00XX).
inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      static const char hex[] = "0123456789abcdef";
      escaped[0] = '\\';
      escaped[1] = 'u';
      escaped[2] = '0';
      escaped[3] = '0';
      escaped[4] = hex[c >> 4];
      escaped[5] = hex[c & 15];
      out.append(escaped, 6);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
