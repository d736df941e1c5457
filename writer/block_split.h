// Splitting a buffer into 8-byte block writes.
#pragma once

#include "key/commands.h"
#include "key/key_codes.h"

// Writes `count` bytes as full 8-byte blocks, then one block with what
// remains; stops at the first block the key did not take.
inline int WriteKeyBlocks(const unsigned char* data, int start, int count,
                          const unsigned char* password, char* device_path) {
  int done = 0;
  for (; done + KEY_BLOCK_MAX <= count; done += KEY_BLOCK_MAX) {
    const int result =
        WriteKeyBlock(data + done, start + done, KEY_BLOCK_MAX, password, device_path);
    if (result != KEY_SUCCESS) return result;
  }
  if (count - done > 0)
    return WriteKeyBlock(data + done, start + done, count - done, password, device_path);
  return KEY_SUCCESS;
}
