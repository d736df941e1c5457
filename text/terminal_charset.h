// The terminal's character set: which one the user's locale names, and
// which sets take the key library's messages as UTF-8 or as they are.
#pragma once

#include <string>

namespace keyurl_text {

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), whatever
// locale the program itself has set; "ANSI_X3.4-1968" in the C locale.
std::string TerminalCharset();

// Whether a terminal of this character set is given UTF-8: a UTF-8 set, or
// plain ASCII (the C and POSIX locales), whose terminals take UTF-8.
bool TakesUtf8(const std::string& charset);

// Whether this set is one in which CP936 bytes are already the right
// characters (GBK, GB18030 and the like).
bool TakesCp936(const std::string& charset);

}  // namespace keyurl_text
