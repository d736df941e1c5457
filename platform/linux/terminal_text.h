// Text in code page 936 (the key library's messages) shown on a terminal.
#pragma once

#include <string>

namespace keyurl_text {

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), whatever
// locale the program itself has set; "ANSI_X3.4-1968" in the C locale.
std::string TerminalCharset();

// Whether a terminal of this character set is given UTF-8: a UTF-8 set, or
// plain ASCII (the C and POSIX locales), whose terminals take UTF-8.
bool TakesUtf8(const std::string& charset);

// Converts between two character sets; false when iconv knows either not or
// the text is not valid in `from`.
bool ConvertText(const std::string& text, const char* from, const char* to, std::string* out);

// CP936 text made of ASCII and the characters of the library's three
// messages, as UTF-8, without iconv. False for any other text.
bool DecodeMessageText(const std::string& text, std::string* utf8);

// CP936 text for the terminal: UTF-8 where the locale's set is UTF-8 or
// plain ASCII (the C locale), the bytes as they are for the GB sets, else
// converted, characters the set lacks becoming '?'. Text that is not valid
// CP936 is passed through unchanged.
std::string Cp936ToTerminal(const std::string& text);
std::string Cp936ToUtf8(const std::string& text);

}  // namespace keyurl_text
