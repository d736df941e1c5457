// Bytes as the programs print them, two upper-case hex digits each: the
// reports of a trace, the key's memory.
#pragma once

#include <cstddef>
#include <string>

// separator goes between each two bytes: "02 13 AB" with " ".
std::string HexBytes(const unsigned char* bytes, std::size_t length, const char* separator);
