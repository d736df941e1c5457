// Text from one character set to another, through iconv.
#include "text/text_conversion.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

namespace keyurl_text {

bool ConvertText(const std::string& text, const char* from, const char* to, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Closed also when the text finds no memory.
  struct Converter {
    iconv_t cd;
    ~Converter() { iconv_close(cd); }
  } converter{cd};
  std::string input = text;
  std::string result;
  char* in = input.data();
  std::size_t in_left = input.size();
  char chunk[256];
  bool ok = true;
  while (in_left > 0) {
    char* outp = chunk;
    std::size_t out_left = sizeof chunk;
    std::size_t converted = iconv(cd, &in, &in_left, &outp, &out_left);
    result.append(chunk, sizeof chunk - out_left);
    if (converted == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {
    // Flush any shift state of the target set.
    char* outp = chunk;
    std::size_t out_left = sizeof chunk;
    iconv(cd, nullptr, nullptr, &outp, &out_left);
    result.append(chunk, sizeof chunk - out_left);
  }
  if (ok) *out = result;
  return ok;
}

}  // namespace keyurl_text
