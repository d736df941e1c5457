// The command line of keyurl and keyurl-virtual.
#pragma once

#include <string>

#include "programs/common/key_options.h"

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
