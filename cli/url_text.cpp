// The web address's text and bytes: the walk over characters that is the same
// on every platform.
#include "cli/url_text.h"

#include <cstdio>

#include "programs/common/utf8.h"

namespace {

// True for empty text as well.
bool AllAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The length of the CP936 character at b[i]: 2 for a lead byte followed by a
// trail byte, else 1.
std::size_t Cp936Step(const std::string& bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  // A lead below 0x81, 0xFF, or a last byte is one byte; e.g. B0 A1 steps 2, while B0 30 steps 1,
  // as 0x30 is below the trail range.
  if (lead < 0x81 || lead == 0xFF || i + 1 >= bytes.size()) return 1;
  const auto trail = static_cast<unsigned char>(bytes[i + 1]);
  return trail >= 0x40 && trail != 0x7F && trail != 0xFF ? 2 : 1;
}

// Every byte is escaped, printable or not, so a character the terminal cannot show keeps all its
// bytes visible.
void AppendEscaped(const std::string& bytes, std::string* out) {
  char escaped[8];
  for (unsigned char c : bytes) {
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    *out += escaped;
  }
}

}  // namespace

// Converts one UTF-8 character at a time; the first that CP936 lacks stops the walk with a
// sentence naming it, and *bytes is set only when every character converted.
bool UrlToKeyBytes(const std::string& text, std::string* bytes, std::string* error) {
  // ASCII is the same bytes in every set the terminal may use and in CP936.
  if (AllAscii(text)) {
    *bytes = text;
    return true;
  }
  std::string utf8;
  if (!keyurl_url_text::UserTextToUtf8(text, &utf8, error)) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(utf8.data());
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    bool whole;
    // An incomplete sequence is named as U+FFFD, since it has no code point of its own.
    const std::size_t step = Utf8Step(b, utf8.size(), i, &whole);
    const std::string character = utf8.substr(i, step);
    std::string cp936;
    if (!whole || !keyurl_url_text::Utf8CharToCp936(character, &cp936)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", whole ? Utf8CodePoint(reinterpret_cast<const unsigned char*>(character.data()), character.size()) : 0xFFFDu);
      std::string shown, percent;
      if (keyurl_url_text::Utf8CharToTerminal(character, &shown) && !shown.empty()) shown = " (" + shown + ")";
      else shown.clear();
      for (unsigned char c : character) {
        char two[4];
        // Each byte of the character as %XX, e.g. the bytes C3 A9 give "%C3%A9".
        std::snprintf(two, sizeof two, "%%%02X", c);
        percent += two;
      }
      *error = std::string("the URL's character ") + code + shown +
               " has no form in code page 936, in which the key keeps the URL; write it "
               "percent-encoded (" + percent + ") or give the exact bytes with --url-hex.";
      return false;
    }
    out += cp936;
    i += step;
  }
  *bytes = out;
  return true;
}

// Separators are skipped anywhere, even between the two digits of a byte: "41:42 43" gives "ABC"
// and "4 1" gives "A"; an odd digit count fails, and empty text gives no bytes and true.
bool ParseUrlHex(const std::string& hex, std::string* bytes) {
  std::string digits;
  for (char c : hex) {
    if (c == ' ' || c == ':') continue;
    const bool is_hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!is_hex) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out += static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16));
  *bytes = out;
  return true;
}

std::string UrlForTerminal(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A byte at 0x80 or above takes its whole CP936 character; a control byte or '\' is one byte
    // and is always escaped.
    const std::size_t step = c >= 0x80 ? Cp936Step(bytes, i) : 1;
    const std::string character = bytes.substr(i, step);
    std::string text;
    if (c >= 0x80 && keyurl_url_text::Cp936CharToTerminal(character, &text)) {
      out += text;
    } else {
      AppendEscaped(character, &out);
    }
    i += step;
  }
  return out;
}

// Unlike UrlForTerminal, a failed conversion replaces only its first byte and the next byte is
// tried afresh: 81 20 gives U+FFFD then a space.
std::string UrlAsUtf8(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t step = Cp936Step(bytes, i);
    std::string text;
    if (keyurl_url_text::Cp936CharToUtf8(bytes.substr(i, step), &text)) {
      out += text;
      i += step;
    } else {
      // U+FFFD encoded in UTF-8.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}
