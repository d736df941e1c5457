// Text in code page 936 (the key library's messages) shown on a terminal.
#pragma once

#include <string>

#include "text/message_chars.h"
#include "text/terminal_charset.h"
#include "text/text_conversion.h"

namespace keyurl_text {

// CP936 text for the terminal: UTF-8 where the locale's set is UTF-8 or
// plain ASCII (the C locale), the bytes as they are for the GB sets, else
// converted, characters the set lacks becoming '?'. Text that is not valid
// CP936 is passed through unchanged.
std::string Cp936ToTerminal(const std::string& text);
std::string Cp936ToUtf8(const std::string& text);

}  // namespace keyurl_text
