// keyurl's and keyurl-virtual's command line: the commands, their options and
// the usage text.
#include "cli/options.h"

#include <cstring>
#include <vector>

#include "cli/input_checks.h"

bool ParseOptions(int argc, char** argv, KeyOptionReader key_options, Options* options,
                  std::string* error) {
  const bool virtual_key = key_options != nullptr;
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
    if (virtual_key && !key_options(argc, argv, &i, &option, options, &taken, error)) return false;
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
