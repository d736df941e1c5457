#include "platform/linux/terminal_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>

namespace keyurl_text {

std::string TerminalCharset() {
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return nl_langinfo(CODESET);
  std::string charset = nl_langinfo_l(CODESET, user);
  freelocale(user);
  return charset;
}

bool ConvertText(const std::string& text, const char* from, const char* to, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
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
  iconv_close(cd);
  if (ok) *out = result;
  return ok;
}

std::string Cp936ToTerminal(const std::string& text) {
  std::string charset = TerminalCharset();
  std::string out;
  if (ConvertText(text, "CP936", charset.c_str(), &out)) return out;
  if (ConvertText(text, "CP936", (charset + "//TRANSLIT").c_str(), &out)) return out;
  return text;
}

std::string Cp936ToUtf8(const std::string& text) {
  std::string out;
  return ConvertText(text, "CP936", "UTF-8", &out) ? out : text;
}

}  // namespace keyurl_text
