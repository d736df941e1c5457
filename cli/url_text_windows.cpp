// The web address's characters on Windows: keyurl.exe takes its command line
// in UTF-16 and carries it as UTF-8, so no character is lost to the ANSI code
// page on the way in; the key's bytes are made by the system's own code page
// 936, with no best-fit guesses (a character CP936 lacks is refused, never
// stored as '?').
#include <windows.h>

#include <string>

#include "cli/url_text.h"
#include "programs/common/utf8.h"
#include "text/wide_text.h"

using keyurl_wide::Utf8;
using keyurl_wide::Widen;

namespace keyurl_url_text {

bool UserTextToUtf8(const std::string& text, std::string* utf8, std::string* error) {
  if (FirstNonUtf8Byte(text) != 0) {
    *error = "The web address is not text.";
    return false;
  }
  *utf8 = text;
  return true;
}

bool Utf8CharToCp936(const std::string& character, std::string* cp936) {
  const std::wstring wide = Widen(CP_UTF8, character);
  if (wide.empty()) return false;
  const int length = static_cast<int>(wide.size());
  BOOL used_default = FALSE;
  const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                    nullptr, &used_default);
  if (n <= 0 || used_default) return false;
  std::string out(static_cast<std::size_t>(n), '\0');
  used_default = FALSE;
  WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), length, out.data(), n, nullptr,
                      &used_default);
  if (used_default) return false;
  *cp936 = out;
  return true;
}

bool Cp936CharToUtf8(const std::string& character, std::string* utf8) {
  const std::wstring wide = Widen(936, character);
  if (wide.empty()) return false;
  *utf8 = Utf8(wide);
  return true;
}

// The console is written in UTF-16 from UTF-8 (keyurl_text::Write), so it
// shows every character.
bool Cp936CharToTerminal(const std::string& character, std::string* text) {
  return Cp936CharToUtf8(character, text);
}

bool Utf8CharToTerminal(const std::string& character, std::string* text) {
  *text = character;
  return true;
}

}  // namespace keyurl_url_text
