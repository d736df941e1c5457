// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes taken at b[i] (i < n): the whole sequence of one character, with
// *whole true; or, where no well-formed sequence starts, the longest start
// of one (at least the one byte), with *whole false. Each such piece counts
// as one bad character, as in Unicode's "maximal subpart" practice.
inline std::size_t Utf8Step(const unsigned char* b, std::size_t n, std::size_t i, bool* whole) {
  const unsigned c = b[i];
  std::size_t length;
  unsigned low = 0x80, high = 0xBF;  // range of the second byte
  if (c < 0x80) {
    *whole = true;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;  // shorter forms are overlong
    if (c == 0xED) high = 0x9F;  // ED A0.. and above are surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    *whole = false;
    return 1;
  }
  std::size_t k = 1;
  for (; k < length && i + k < n; ++k) {
    const unsigned lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b[i + k] < lo || b[i + k] > hi) break;
  }
  *whole = k == length;
  return k;
}

// The code point of the well-formed sequence of `length` bytes at b.
inline std::uint32_t Utf8CodePoint(const unsigned char* b, std::size_t length) {
  switch (length) {
    case 1: return b[0];
    case 2: return (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
    case 3: return (b[0] & 0x0Fu) << 12 | (b[1] & 0x3Fu) << 6 | (b[2] & 0x3Fu);
    default: return (b[0] & 0x07u) << 18 | (b[1] & 0x3Fu) << 12 | (b[2] & 0x3Fu) << 6 | (b[3] & 0x3Fu);
  }
}

// The position (from 1) of the first byte that is not part of well-formed
// UTF-8; 0 when the whole text is.
inline std::size_t FirstNonUtf8Byte(const std::string& text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    bool whole;
    const std::size_t step = Utf8Step(b, text.size(), i, &whole);
    if (!whole) return i + 1;
    i += step;
  }
  return 0;
}
