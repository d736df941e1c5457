// The characters of the key library's three messages, CP936 to UTF-8
// without iconv.
#pragma once

#include <string>

namespace keyurl_text {

// CP936 text made of ASCII and the characters of the library's three
// messages, as UTF-8, without iconv. False for any other text.
bool DecodeMessageText(const std::string& text, std::string* utf8);

}  // namespace keyurl_text
