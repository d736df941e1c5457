// The two writers of key memory: a buffer, and a string.
#pragma once

// Data may end at address 495 at most.
int WriteKeyMemory(const unsigned char* data, int start, int count, const char* high_text,
                   const char* low_text, char* device_path);
// The string may end at address 494 at most.
int WriteKeyString(const char* text, int start, const char* high_text, const char* low_text,
                   char* device_path);

// The same writes for a caller that already holds "ex_sim" around all of
// them: they take no lock of their own (it is not recursive: a second take by
// the holder would wait for ever).
int WriteKeyMemoryHeld(const unsigned char* data, int start, int count, const char* high_text,
                       const char* low_text, char* device_path);
int WriteKeyStringHeld(const char* text, int start, const char* high_text, const char* low_text,
                       char* device_path);

constexpr int KEY_MEMORY_WRITER_LAST = 495;
constexpr int KEY_STRING_WRITER_LIMIT = 495;  // start + length must not exceed this
constexpr int KEY_PAGE_SIZE = 16;
