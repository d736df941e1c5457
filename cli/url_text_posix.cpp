// The web address's characters on POSIX: the user's text is in the locale's
// character set (read as UTF-8 in the C locale, whose terminals take UTF-8),
// converted with iconv. glibc's CP936 converter is Windows' code page 936.
#include <cstdio>
#include <string>

#include "cli/url_text.h"
#include "programs/common/utf8.h"
#include "text/terminal_text.h"

namespace {

const std::string& InputCharset() {
  static const std::string charset = [] {
    const std::string set = keyurl_text::TerminalCharset();
    return keyurl_text::TakesUtf8(set) ? std::string("UTF-8") : set;
  }();
  return charset;
}

// Converts the whole of text, or fails: no character is dropped or guessed.
bool Convert(const std::string& text, const std::string& from, const std::string& to,
             std::string* out) {
  if (from == to) {
    *out = text;
    return true;
  }
  return keyurl_text::ConvertText(text, from.c_str(), to.c_str(), out);
}

}  // namespace

namespace keyurl_url_text {

bool UserTextToUtf8(const std::string& text, std::string* utf8, std::string* error) {
  const std::string charset = InputCharset();
  if (charset == "UTF-8") {
    const std::size_t bad = FirstNonUtf8Byte(text);
    if (bad != 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad - 1]));
      *error = "The web address is not UTF-8 text: byte " + std::to_string(bad) + " of it is " +
               byte + ".";
      return false;
    }
    *utf8 = text;
    return true;
  }
  if (Convert(text, charset, "UTF-8", utf8)) return true;
  *error = "The web address is not text in the terminal's character set (" + charset + ").";
  return false;
}

bool Utf8CharToCp936(const std::string& character, std::string* cp936) {
  return Convert(character, "UTF-8", "CP936", cp936);
}

bool Cp936CharToUtf8(const std::string& character, std::string* utf8) {
  return Convert(character, "CP936", "UTF-8", utf8);
}

bool Cp936CharToTerminal(const std::string& character, std::string* text) {
  return Convert(character, "CP936", InputCharset(), text);
}

bool Utf8CharToTerminal(const std::string& character, std::string* text) {
  return Convert(character, "UTF-8", InputCharset(), text);
}

}  // namespace keyurl_url_text
