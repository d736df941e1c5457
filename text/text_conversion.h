// Text from one character set to another, through iconv.
#pragma once

#include <string>

namespace keyurl_text {

// Converts between two character sets; false when iconv knows either not or
// the text is not valid in `from`.
bool ConvertText(const std::string& text, const char* from, const char* to, std::string* out);

}  // namespace keyurl_text
