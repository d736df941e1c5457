// The options of a software key, taken by keyurl-virtual and keyurl-gadget
// alike, with the same values: --key-file, --key-type, --password.
#pragma once

#include <cstdint>
#include <string>

#include "programs/common/option_tokens.h"

struct KeyOptions {
  std::string key_file;  // empty: the program's default key file
  bool have_key_type = false;
  std::uint8_t key_type = 0;
  bool have_password = false;
  std::uint32_t password_high = 0;
  std::uint32_t password_low = 0;
};

// When option is one of the key options: takes its value (moving *index on
// when it is the next argument) into *key and sets *taken; false with a
// sentence for a missing or bad value. Otherwise *taken is false.
bool TakeKeyOption(int argc, char** argv, int* index, OptionArgument* option, KeyOptions* key,
                   bool* taken, std::string* error);

// The values of --password and --key-type.
// A password is 16 hex digits, optionally split by ':' or ' '
// ("3A7C5E91:3A7C5E91"); a key type is a decimal number from 0 to 255.
bool ParsePassword(const std::string& text, std::uint32_t* high, std::uint32_t* low);
bool ParseKeyType(const std::string& text, std::uint8_t* type);
