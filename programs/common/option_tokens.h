// One argument of a command line that names an option: "--name",
// "--name value" or "--name=value". Every program of the project reads its
// options with these.
#pragma once

#include <string>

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
