// Bytes in hex, as the programs print reports and memory.
#include "programs/common/hex_bytes.h"

#include <cstdio>

std::string HexBytes(const unsigned char* bytes, std::size_t length, const char* separator) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) out += separator;
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}
