// Code page 936 text for the terminal, in the character set its locale names.
#include "text/terminal_text.h"

#include <string>

namespace keyurl_text {

std::string Cp936ToUtf8(const std::string& text) {
  std::string out;
  if (DecodeMessageText(text, &out)) return out;
  return ConvertText(text, "CP936", "UTF-8", &out) ? out : text;
}

std::string Cp936ToTerminal(const std::string& text) {
  std::string charset = TerminalCharset();
  if (TakesUtf8(charset)) return Cp936ToUtf8(text);
  if (TakesCp936(charset)) return text;
  std::string out;
  if (ConvertText(text, "CP936", (charset + "//TRANSLIT").c_str(), &out)) return out;
  std::string utf8 = Cp936ToUtf8(text);
  if (ConvertText(utf8, "UTF-8", (charset + "//TRANSLIT").c_str(), &out)) return out;
  return utf8;
}

}  // namespace keyurl_text
