// The key's three commands. Each opens the key, sends one request, reads one
// answer and closes the key again; none takes the key lock.
#pragma once

#include <cstdint>

int QueryKeyType(std::int32_t* type_out, char* device_path);
int WriteKeyByte(int data_byte, int address, const unsigned char* password_bytes,
                 char* device_path);
int WriteKeyBlock(const unsigned char* data, int address, int count,
                  const unsigned char* password_bytes, char* device_path);
