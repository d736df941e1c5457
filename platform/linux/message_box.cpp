// A message box on a machine that may have no display: the box's caption and
// text go to standard error, in the terminal's character set, and the box is
// answered with OK at once.
#include <cstdio>
#include <string>

#include "platform/linux/platform_internal.h"
#include "platform/linux/terminal_text.h"

extern "C" {

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  (void)hWnd;
  (void)uType;
  std::string text = keyurl_text::Cp936ToTerminal(lpText != nullptr ? lpText : "");
  std::string caption = keyurl_text::Cp936ToTerminal(lpCaption != nullptr ? lpCaption : "");
  // The library gives its message as both caption and text; once is enough.
  std::string line = caption.empty() || caption == text ? text : caption + ": " + text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return IDOK;
}

}  // extern "C"
