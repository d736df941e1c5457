// Reading --name, --name value and --name=value.
#include "programs/common/option_tokens.h"

// Only an argument starting with "--" and holding '=' is split, at its first '='. So "--name=a=b"
// has the value "a=b", and "--name=" has an empty inline value. "-x=1" stays whole as the name,
// with inline_value false.
OptionArgument SplitOption(const std::string& arg) {
  OptionArgument option{arg, "", false};
  const std::size_t equals = arg.find('=');
  if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
    option.name = arg.substr(0, equals);
    option.value = arg.substr(equals + 1);
    option.inline_value = true;
  }
  return option;
}

bool TakeOptionValue(int argc, char** argv, int* index, OptionArgument* option, const char* what,
                     std::string* error) {
  // An inline value, even an empty one, counts as given, and *index does not move.
  if (option->inline_value) return true;
  if (*index + 1 >= argc) {
    *error = "The option " + option->name + " needs " + what + ".";
    return false;
  }
  option->value = argv[++*index];
  return true;
}

bool TakeOptionFlag(const OptionArgument& option, bool* target, std::string* error) {
  // Any inline value is refused, even the empty one of "--flag=".
  if (option.inline_value) {
    *error = "The option " + option.name + " takes no value.";
    return false;
  }
  *target = true;
  return true;
}
