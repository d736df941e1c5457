// The write password: two hex texts to its 8 bytes.
#include "writer/password.h"

std::uint32_t ParseHexWord(const char* text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::uint32_t value = 0;
  std::uint32_t weight = 1;
  int length = 0;
  while (text[length] != '\0') ++length;
  // From the last character to the first; anything that is not a hex digit
  // still takes up a digit position, as 0. After eight positions the weight
  // has shifted out to 0, so only the last eight characters count.
  for (int i = length - 1; i >= 0; --i) {
    int c = static_cast<signed char>(text[i]);
    if (c > 0x3F) c &= ~0x20;
    std::uint32_t digit = 0;
    for (std::uint32_t d = 0; d < 16; ++d) {
      if (kDigits[d] == c) {
        digit = d;
        break;
      }
    }
    value += digit * weight;
    weight <<= 4;
  }
  return value;
}

void PasswordToBytes(const char* high_text, const char* low_text, unsigned char* bytes_out) {
  const std::uint32_t high = ParseHexWord(high_text);
  const std::uint32_t low = ParseHexWord(low_text);
  for (int i = 0; i < 4; ++i) {
    bytes_out[i] = static_cast<unsigned char>(high >> (24 - 8 * i));
    bytes_out[4 + i] = static_cast<unsigned char>(low >> (24 - 8 * i));
  }
}
