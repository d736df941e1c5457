// A message box on a machine that may have no display: the box's caption and
// text go to standard error, in the terminal's character set, and the box is
// answered with OK at once.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "text/terminal_text.h"
#include "platform/winapi.h"

namespace {

// Written piece by piece, so that showing the box needs no memory of its own.
void WriteBox(const char* caption, std::size_t caption_size, const char* text,
              std::size_t text_size) {
  // The library gives its message as both caption and text; once is enough.
  if (caption_size != 0 &&
      (caption_size != text_size || std::memcmp(caption, text, text_size) != 0)) {
    std::fwrite(caption, 1, caption_size, stderr);
    std::fputs(": ", stderr);
  }
  std::fwrite(text, 1, text_size, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

extern "C" {

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  (void)hWnd;
  (void)uType;
  const char* text = lpText != nullptr ? lpText : "";
  const char* caption = lpCaption != nullptr ? lpCaption : "";
  try {
    std::string shown_text = keyurl_text::Cp936ToTerminal(text);
    std::string shown_caption = keyurl_text::Cp936ToTerminal(caption);
    WriteBox(shown_caption.data(), shown_caption.size(), shown_text.data(), shown_text.size());
  } catch (const std::bad_alloc&) {
    // No memory to convert the text: its bytes as they came are still the
    // message, whole on a GB terminal and at least a line elsewhere.
    WriteBox(caption, std::strlen(caption), text, std::strlen(text));
  }
  return IDOK;
}

}  // extern "C"
