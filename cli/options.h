// The command line of keyurl and keyurl-virtual.
#pragma once

#include <string>

#include "programs/common/key_options.h"

struct Options : KeyOptions {
  std::string command;  // "set", "watch", "list", "show"; empty with --help or --version
  std::string url;       // the bytes the key is to hold (code page 936)
  bool url_hex = false;  // given with --url-hex, exactly as they are
  bool empty = false;    // --empty: an empty web address, asked for by name
  std::string device;   // --device: the key's path, skipping discovery
  std::string serial;   // --serial: the one key with this serial number
  bool all = false;     // --all: every key there is, one after another
  // watch only:
  long count = 0;       // --count: stop after this many keys written (0: never)
  std::string log;      // --log: the file each key's result is appended to
  bool again = false;   // --again: write a key stored earlier in the run again
  bool trace = false;
  bool json = false;
  bool help = false;
  bool version = false;
  // The key options (KeyOptions) are the virtual key's only.
};

// The reader of the key options (TakeKeyOption) for the virtual key's
// command; keyurl has none, and so carries no key options.
using KeyOptionReader = bool (*)(int argc, char** argv, int* index, OptionArgument* option,
                                 KeyOptions* key, bool* taken, std::string* error);

// False with a sentence in *error for a usage error. A command with a key
// option reader admits `show` and the key options.
bool ParseOptions(int argc, char** argv, KeyOptionReader key_options, Options* options,
                  std::string* error);

// The line after a usage error: where to read how it goes instead.
std::string TryHelp(const char* program);

std::string UsageText(const char* program, bool virtual_key);
