// The length of a host's string, counted no further than the caller needs.
#pragma once

#include <cstddef>

// The bytes before the terminator, but at most `most`: a string at least
// that long gives `most`, and no byte from text[most] on is read. A host's
// string may be gigabytes long, and a length narrowed to an int can come out
// small or negative; this one is neither.
inline std::size_t BoundedTextLength(const char* text, std::size_t most) {
  std::size_t length = 0;
  while (length < most && text[length] != '\0') ++length;
  return length;
}
