// The write password: two hex texts to its 8 bytes.
#pragma once

#include <cstdint>

std::uint32_t ParseHexWord(const char* text);
void PasswordToBytes(const char* high_text, const char* low_text, unsigned char* bytes_out);
