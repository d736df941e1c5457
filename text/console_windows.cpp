// The Windows console text of keyurl.exe: CP936 messages as UTF-8, written
// to a console as UTF-16.
#include "text/console_windows.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

#include "text/wide_text.h"

namespace keyurl_text {

namespace {

using keyurl_wide::Utf8;
using keyurl_wide::Widen;

// The console behind stream, or null when the stream goes to a file or pipe.
HANDLE ConsoleOf(std::FILE* stream) {
  const intptr_t os_handle = _get_osfhandle(_fileno(stream));
  if (os_handle == -1 || os_handle == -2) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  DWORD mode;
  return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

void Write(std::FILE* stream, const std::string& text) {
  // Whatever the C library still holds goes first, so lines keep their order.
  std::fflush(stream);
  HANDLE console = ConsoleOf(stream);
  if (console == nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    return;
  }
  std::wstring wide = Widen(CP_UTF8, text);
  if (wide.empty() && !text.empty()) wide = Widen(CP_ACP, text);
  const wchar_t* next = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    // WriteConsoleW may take fewer characters than offered.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 4096));
    DWORD written = 0;
    if (!WriteConsoleW(console, next, chunk, &written, nullptr) || written == 0) return;
    next += written;
    left -= written;
  }
}

std::string Cp936ToUtf8(const std::string& text) {
  std::wstring wide = Widen(936, text);
  if (wide.empty()) return text;
  return Utf8(wide);
}

std::string Cp936ToTerminal(const std::string& text) { return Cp936ToUtf8(text); }

}  // namespace keyurl_text
