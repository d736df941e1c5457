// Text that came from outside (a device's serial number or name, a bus path,
// a path under /sys or /dev, a key file's name, a path the user typed) made
// fit to print on a terminal: a terminal takes control characters as
// commands, so a device whose serial number holds ESC ] 0 ; ... BEL would
// retitle the terminal of whoever lists the keys, and ESC [ 2 J would clear
// it. Every command prints such text only through TerminalSafe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text with every control character written as \xNN: C0 (0x00-0x1F),
// DEL, and C1 (U+0080-U+009F). For a terminal that takes UTF-8
// (utf8_terminal), well-formed UTF-8 passes but for the control characters,
// the characters that are not shown but change how text is laid out or read
// (bidirectional overrides, zero-width and line-separator characters, which
// are written \u{XXXX}) and bytes that are no UTF-8 (\xNN); for any other
// terminal every byte above 0x7E is written \xNN, since 0x80-0x9F are
// controls in the 8-bit sets. A backslash passes as it is: Windows paths
// are full of them.
std::string TerminalSafe(std::string_view text, bool utf8_terminal);

// Characters a terminal does not show but that change what the text around
// them looks like: the soft hyphen, zero-width characters and joiners, the
// bidirectional marks, embeddings, overrides and isolates (with which
// "gnp.exe" reads "exe.png"), the line and paragraph separators, the
// invisible operators, the byte-order mark, the interlinear annotation
// characters, the noncharacters U+FFFE/U+FFFF and the tag characters.
bool InvisibleCharacter(std::uint32_t code_point);
