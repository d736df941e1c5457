// The command line of keyurl and keyurl-virtual.
#pragma once

#include <cstdint>
#include <string>

// The key model's options, taken by keyurl-virtual and keyurl-gadget alike:
// --key-file, --key-type, --password.
struct KeyOptions {
  std::string key_file;  // empty: the default key file
  bool have_key_type = false;
  std::uint8_t key_type = 0;
  bool have_password = false;
  std::uint32_t password_high = 0;
  std::uint32_t password_low = 0;
};

struct Options : KeyOptions {
  std::string command;  // "set", "list", "show"; empty with --help or --version
  std::string url;
  std::string device;   // --device: the key's path, skipping discovery
  bool trace = false;
  bool json = false;
  bool help = false;
  bool version = false;
  // The key options (KeyOptions) are the virtual key's only.
};

// False with a sentence in *error for a usage error. virtual_key admits
// `show` and the key options.
bool ParseOptions(int argc, char** argv, bool virtual_key, Options* options, std::string* error);

std::string UsageText(const char* program, bool virtual_key);

// One argument of a command line that names an option: "--name",
// "--name value" or "--name=value". Shared by every command of the project.
struct OptionArgument {
  std::string name;
  std::string value;
  bool inline_value = false;  // given as --name=value
};
OptionArgument SplitOption(const std::string& arg);
// The option's value: given inline, or the next argument, which *index then
// moves on to. False with a sentence when there is none.
bool TakeOptionValue(int argc, char** argv, int* index, OptionArgument* option, const char* what,
                     std::string* error);
// A flag: true in *target; false with a sentence when a value was given.
bool TakeOptionFlag(const OptionArgument& option, bool* target, std::string* error);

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

