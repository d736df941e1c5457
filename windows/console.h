// keyurl.exe's text output on Windows. The library's messages are code page
// 936 whatever the system's code pages are, and a console shows bytes in its
// own output code page (often 437 or 850), so text is carried as UTF-8 inside
// the program and turned into what the stream needs only when written.
#pragma once

#include <cstdio>
#include <string>

namespace keyurl_console {

// Writes text to stdout or stderr. A console gets it as UTF-16 through
// WriteConsoleW, so it shows right in any console code page and the console's
// code page is left as the user set it. A file or pipe gets the UTF-8 bytes.
// Text that is not valid UTF-8 came from the command line and is read in the
// ANSI code page.
void Write(std::FILE* stream, const std::string& text);

// CP936 text as UTF-8; text that is not valid CP936 is returned unchanged.
std::string Cp936ToUtf8(const std::string& text);

}  // namespace keyurl_console

// The names under which the command's shared source converts the messages on
// every platform.
namespace keyurl_text {

inline std::string Cp936ToUtf8(const std::string& text) { return keyurl_console::Cp936ToUtf8(text); }
inline std::string Cp936ToTerminal(const std::string& text) {
  return keyurl_console::Cp936ToUtf8(text);
}

}  // namespace keyurl_text
