// Text in code page 936 (the key library's messages) shown on a Windows
// console: keyurl.exe's form of text/terminal_text.h. The messages
// are code page 936 whatever the system's code pages are, and a console shows
// bytes in its own output code page (often 437 or 850), so text is carried as
// UTF-8 inside the program and turned into what the stream needs only when
// written.
#pragma once

#include <cstdio>
#include <string>

namespace keyurl_text {

// CP936 text for the console, as UTF-8: Write gives a console UTF-16 and a
// file or pipe the UTF-8 bytes. Text that is not valid CP936 is passed
// through unchanged.
std::string Cp936ToTerminal(const std::string& text);
std::string Cp936ToUtf8(const std::string& text);

// Writes text to stdout or stderr. A console gets it as UTF-16 through
// WriteConsoleW, so it shows right in any console code page and the console's
// code page is left as the user set it. A file or pipe gets the UTF-8 bytes.
// Text that is not valid UTF-8 came from the command line and is read in the
// ANSI code page.
void Write(std::FILE* stream, const std::string& text);

}  // namespace keyurl_text
