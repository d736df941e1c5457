#include "cli/options.h"

#include <cstring>
#include <vector>

#include "cli/input_checks.h"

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
  if (option->inline_value) return true;
  if (*index + 1 >= argc) {
    *error = "The option " + option->name + " needs " + what + ".";
    return false;
  }
  option->value = argv[++*index];
  return true;
}

bool TakeOptionFlag(const OptionArgument& option, bool* target, std::string* error) {
  if (option.inline_value) {
    *error = "The option " + option.name + " takes no value.";
    return false;
  }
  *target = true;
  return true;
}

bool ParsePassword(const std::string& text, std::uint32_t* high, std::uint32_t* low) {
  std::string digits;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
    digits += c;
  }
  if (digits.size() != 16) return false;
  *high = static_cast<std::uint32_t>(std::stoul(digits.substr(0, 8), nullptr, 16));
  *low = static_cast<std::uint32_t>(std::stoul(digits.substr(8), nullptr, 16));
  return true;
}

bool ParseKeyType(const std::string& text, std::uint8_t* type) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return false;
  *type = static_cast<std::uint8_t>(value);
  return true;
}

bool TakeKeyOption(int argc, char** argv, int* index, OptionArgument* option, KeyOptions* key,
                   bool* taken, std::string* error) {
  const std::string& name = option->name;
  *taken = name == "--key-file" || name == "--key-type" || name == "--password";
  if (!*taken) return true;
  const char* what = name == "--key-file"   ? "a file name"
                     : name == "--key-type" ? "a key type from 0 to 255"
                                            : "a write password";
  if (!TakeOptionValue(argc, argv, index, option, what, error)) return false;
  const std::string& value = option->value;
  if (name == "--key-file") {
    // Empty would mean the default key file: a script's unset variable must
    // not quietly write to the user's own key.
    if (value.empty()) {
      *error = "The option --key-file needs a file name that is not empty.";
      return false;
    }
    key->key_file = value;
  } else if (name == "--key-type") {
    if (!ParseKeyType(value, &key->key_type)) {
      *error = "The key type must be a number from 0 to 255, not \"" + value + "\".";
      return false;
    }
    key->have_key_type = true;
  } else {
    if (!ParsePassword(value, &key->password_high, &key->password_low)) {
      *error = "The write password must be 16 hexadecimal digits, such as 3A7C5E91:3A7C5E91.";
      return false;
    }
    key->have_password = true;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, bool virtual_key, Options* options, std::string* error) {
  std::vector<std::string> positional;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    OptionArgument option = SplitOption(arg);
    const std::string& name = option.name;
    const std::string& value = option.value;
    auto take_value = [&](const char* what) {
      return TakeOptionValue(argc, argv, &i, &option, what, error);
    };
    auto flag = [&](bool* target) { return TakeOptionFlag(option, target, error); };
    bool taken = false;
    if (virtual_key && !TakeKeyOption(argc, argv, &i, &option, options, &taken, error)) return false;
    if (taken) continue;
    if (name == "--help" || name == "-h") {
      if (!flag(&options->help)) return false;
    } else if (name == "--version") {
      if (!flag(&options->version)) return false;
    } else if (name == "--trace") {
      if (!flag(&options->trace)) return false;
    } else if (name == "--json") {
      if (!flag(&options->json)) return false;
    } else if (name == "--device") {
      if (!take_value("the key's device path")) return false;
      if (value.empty()) {
        *error = "The option --device needs a device path that is not empty.";
        return false;
      }
      options->device = value;
    } else {
      *error = "There is no option " + name + ".";
      return false;
    }
  }
  if (options->help || options->version) return true;
  if (positional.empty()) {
    *error = "Say what to do: set, list" + std::string(virtual_key ? " or show." : ".");
    return false;
  }
  options->command = positional[0];
  bool known = options->command == "set" || options->command == "list" ||
               (virtual_key && options->command == "show");
  if (!known) {
    *error = "There is no command \"" + options->command + "\".";
    return false;
  }
  if (options->command == "set") {
    if (positional.size() < 2) {
      *error = "The command set needs the web address to store.";
      return false;
    }
    options->url = positional[1];
    if (positional.size() > 2) {
      *error = "The command set takes one web address; \"" + positional[2] + "\" is one too many.";
      return false;
    }
    if (!UrlIsText(options->url, error)) return false;
  } else {
    if (positional.size() > 1) {
      *error = "The command " + options->command + " takes no argument; \"" + positional[1] +
               "\" is one too many.";
      return false;
    }
    if (!options->device.empty()) {
      *error = "The option --device goes with the command set only.";
      return false;
    }
  }
  return true;
}

std::string UsageText(const char* program, bool virtual_key) {
  std::string p = program;
  std::string text =
      "Usage:\n"
      "  " + p + " set URL [--device PATH] [--trace] [--json]\n"
      "  " + p + " list [--json]\n";
  if (virtual_key) text += "  " + p + " show [--json]\n";
  text += "  " + p + " --help | --version\n\n";
  if (virtual_key) {
    text +=
        "Stores a web address in a virtual key: the key model of the library's tests,\n"
        "its memory kept in a file between runs, so the library can be tried without\n"
        "hardware.\n\n";
  } else {
    text += "Stores a web address in the USB key (vendor 3689, product 8762).\n\n";
  }
  text +=
      "Commands:\n"
      "  set URL        write the web address record (at most 165 bytes of address)\n"
      "  list           list the connected keys\n";
  if (virtual_key) text += "  show           print the key's web address record and memory 320..495\n";
  text +=
      "\nOptions:\n"
      "  --device PATH  use the key at PATH instead of the first one found\n"
      "  --trace        print every feature report: '> ' sent, '< ' received\n"
      "  --json         print the result as one JSON object\n";
  if (virtual_key) {
    text +=
        "  --key-file F   the file that holds the key's memory (default:\n"
        "                 $XDG_STATE_HOME/keyurl/virtual-key, or ~/.local/state/...)\n"
        "  --key-type N   make the key of type N (3: written byte by byte); kept\n"
        "  --password P   the key's write password, 16 hex digits; kept\n";
  }
  text +=
      "  --help         show this text\n"
      "  --version      show the version\n"
      "\nExit status: 0 stored, 1 not stored, 2 wrong usage.\n";
#ifdef _WIN32
  text +=
      "\nThe key's messages are in Chinese. A console shows them whatever its code\n"
      "page; output redirected to a file or a pipe is UTF-8. A failed write's\n"
      "message goes to standard error instead of an error box.\n";
#endif
  return text;
}
