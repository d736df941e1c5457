// The web address between the user's text and the key's bytes. The key's
// world is code page 936: its messages are, and a host on a Chinese Windows
// hands the library CP936 bytes, so the commands store every web address in
// CP936 whatever character set the user types in.
#pragma once

#include <string>

// The user's text as the CP936 bytes the key will hold. False with one
// sentence in *error when the text is not text of the user's character set,
// or holds a character that CP936 lacks (named by its code point).
bool UrlToKeyBytes(const std::string& text, std::string* bytes, std::string* error);

// --url-hex: bytes given as hex digits, two a byte, optionally split by
// ' ' or ':'. False when the text is not that.
bool ParseUrlHex(const std::string& hex, std::string* bytes);

// Stored bytes as text for the terminal, in its character set; a byte that
// is not part of a CP936 character the terminal can show, a control byte
// and '\' are written \xNN.
std::string UrlForTerminal(const std::string& bytes);

// Stored bytes as UTF-8 for --json: each byte that is not part of a CP936
// character becomes U+FFFD (the exact bytes go in a "_hex" member).
std::string UrlAsUtf8(const std::string& bytes);

// What each platform supplies: one character at a time.
namespace keyurl_url_text {
// The user's argument as UTF-8: from the locale's character set on POSIX
// (the C locale read as UTF-8), as it is on Windows, whose command line the
// program already took in UTF-16.
bool UserTextToUtf8(const std::string& text, std::string* utf8, std::string* error);
// One UTF-8 character as CP936; false when CP936 has no form for it.
bool Utf8CharToCp936(const std::string& character, std::string* cp936);
// One CP936 character (one or two bytes) as UTF-8, and as the terminal's
// text; false when it is no character or the terminal cannot show it.
bool Cp936CharToUtf8(const std::string& character, std::string* utf8);
bool Cp936CharToTerminal(const std::string& character, std::string* text);
// One UTF-8 character in the terminal's set, to name it in a sentence.
bool Utf8CharToTerminal(const std::string& character, std::string* text);
}  // namespace keyurl_url_text
