// keyurl's and keyurl-virtual's command line: the commands, their options and
// the usage text.
#include "cli/options.h"

#include <cstring>
#include <vector>

#include "cli/url_text.h"

namespace {

// A whole number from 1 to 1000000, in decimal digits only.
bool ParseKeyCount(const std::string& text, long* count) {
  // Seven digits is the most that 1000000 needs, so the loop below cannot overflow a long; an
  // empty text, a sign, a space or "+5" fail here, before any digit is read.
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long value = 0;
  // Digits are taken from the left, so "042" gives 42; "0" and "0000000" pass the length test
  // above and are then refused by the range test.
  for (char digit : text) value = value * 10 + (digit - '0');
  if (value < 1 || value > 1000000) return false;
  *count = value;
  return true;
}

}  // namespace

// One pass reads the arguments, so options may come before, between or after the positional words,
// which are only collected here and checked after the loop; the first of them is the command. Each
// check returns false at the first problem with one sentence in *error, and *options is then left
// partly filled.
bool ParseOptions(int argc, char** argv, KeyOptionReader key_options, Options* options,
                  std::string* error) {
  // Whether a key option reader is given decides everything virtual: it admits show and the key
  // options, and leads to the refusal of watch, --serial and --all.
  const bool virtual_key = key_options != nullptr;
  std::vector<std::string> positional;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
#ifdef _WIN32
    // Only before "--": after it, "/?" is a positional word like any other.
    if (!options_done && arg == "/?") {
      options->help = true;
      continue;
    }
#endif
    // A lone "-" and any word not starting with '-' are positional, as is every word after "--".
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // name and value are references into option, so value also sees a value that take_value stores
    // there from the next argument.
    OptionArgument option = SplitOption(arg);
    const std::string& name = option.name;
    const std::string& value = option.value;
    // take_value gets &i so that it can step past an argument it uses as the option's value.
    auto take_value = [&](const char* what) {
      return TakeOptionValue(argc, argv, &i, &option, what, error);
    };
    auto flag = [&](bool* target) { return TakeOptionFlag(option, target, error); };
    bool taken = false;
    // The virtual key's own options go to its reader first: it sets taken when it used the option,
    // and a false return is a usage error whose sentence it has written. For keyurl the reader is
    // null and this step is skipped.
    if (virtual_key && !key_options(argc, argv, &i, &option, options, &taken, error)) return false;
    if (taken) continue;
    if (name == "--help" || name == "-h") {
      if (!flag(&options->help)) return false;
    } else if (name == "--version" || name == "-V") {
      if (!flag(&options->version)) return false;
    } else if (name == "--trace") {
      if (!flag(&options->trace)) return false;
    } else if (name == "--json") {
      if (!flag(&options->json)) return false;
    } else if (name == "--url-hex") {
      if (!take_value("the web address's bytes in hex")) return false;
      if (!ParseUrlHex(value, &options->url)) {
        *error = "The option --url-hex needs the web address's bytes as pairs of hex digits, "
                 "such as 68747470.";
        return false;
      }
      // The library takes the address as a C string: it would end there.
      if (options->url.find('\0') != std::string::npos) {
        *error = "The option --url-hex cannot give a zero byte: the web address would end there.";
        return false;
      }
      options->url_hex = true;
    } else if (name == "--empty") {
      if (!flag(&options->empty)) return false;
    } else if (name == "--device") {
      if (!take_value("the key's device path")) return false;
      if (value.empty()) {
        *error = "The option --device needs a device path that is not empty.";
        return false;
      }
      options->device = value;
    } else if (name == "--serial") {
      if (!take_value("the key's serial number")) return false;
      if (value.empty()) {
        *error = "The option --serial needs a serial number that is not empty.";
        return false;
      }
      options->serial = value;
    } else if (name == "--all") {
      if (!flag(&options->all)) return false;
    } else if (name == "--again") {
      if (!flag(&options->again)) return false;
    } else if (name == "--count") {
      if (!take_value("a number of keys")) return false;
      // ParseKeyCount refuses 0, so count stays 0 only when --count was not given, which the uses
      // table below relies on.
      if (!ParseKeyCount(value, &options->count)) {
        *error = "The option --count needs a number of keys from 1 to 1000000, such as 10.";
        return false;
      }
    } else if (name == "--log") {
      if (!take_value("the log file")) return false;
      if (value.empty()) {
        *error = "The option --log needs a file name that is not empty.";
        return false;
      }
      options->log = value;
    } else {
      *error = "There is no option " + name + ".";
      return false;
    }
  }
  // --help and --version need no command, and the positional words are then not checked: "keyurl
  // --help frob" succeeds.
  if (options->help || options->version) return true;
  if (positional.empty()) {
    *error = "Say what to do: " + std::string(virtual_key ? "set, list or show." : "set, watch, list.");
    return false;
  }
  options->command = positional[0];
  const std::string& command = options->command;
  // Tested before the known commands so that keyurl-virtual says why watch is not there instead of
  // saying that there is no such command.
  if (virtual_key && command == "watch") {
    *error = "keyurl-virtual's key is kept in a file and is never plugged in: watch is keyurl's, "
             "for real keys; use set.";
    return false;
  }
  // show is a command only when a key option reader was given; watch reaches here only for keyurl,
  // since the test above refused it for the virtual key.
  bool known = command == "set" || command == "watch" || command == "list" ||
               (virtual_key && command == "show");
  if (!known) {
    *error = "There is no command \"" + command + "\".";
    return false;
  }
  const bool writes = command == "set" || command == "watch";
  // --empty stands in for the address, so any word after the command, or --url-hex, is one address
  // too many.
  if (writes && options->empty) {
    if (options->url_hex || positional.size() > 1) {
      *error = "The option --empty stores an empty web address: give no other.";
      return false;
    }
  } else if (writes) {
    const std::size_t urls = positional.size() - 1 + (options->url_hex ? 1 : 0);
    if (urls == 0) {
      *error = "The command " + command + " needs the web address to store.";
      return false;
    }
    if (urls > 1) {
      // With --url-hex the hex is the first address, so positional[1] is the extra; without it
      // positional[1] is the address and positional[2] the extra.
      const std::string extra = options->url_hex ? positional[1] : positional[2];
      *error = "The command " + command + " takes one web address; \"" + extra + "\" is one too many.";
      return false;
    }
    // With --url-hex the bytes were already parsed in the loop; otherwise the one address word is
    // converted here into options->url, and a failed conversion leaves its own sentence in *error.
    if (!options->url_hex && !UrlToKeyBytes(positional[1], &options->url, error)) return false;
    // An empty address empties the key's record: a script whose variable
    // was never set must not do that by accident.
    if (options->url.empty()) {
      *error = "The web address is empty, which would leave the key with none; give --empty in "
               "place of the address to store an empty one.";
      return false;
    }
  } else if (positional.size() > 1) {
    *error = "The command " + command + " takes no argument; \"" + positional[1] +
             "\" is one too many.";
    return false;
  }

  // Each option and the commands it goes with.
  struct Use {
    const char* name;
    bool given;
    const char* commands;  // "set", "watch" or "set watch"
  };
  // Given is decided from the parsed values, so an option counts as given only when it left a
  // mark: an empty path or name was refused in the loop, and count is 0 only when not given.
  const Use uses[] = {
      {"--device", !options->device.empty(), "set"},
      {"--serial", !options->serial.empty(), "set"},
      {"--all", options->all, "set"},
      {"--trace", options->trace, "set"},
      {"--url-hex", options->url_hex, "set watch"},
      {"--empty", options->empty, "set watch"},
      {"--count", options->count != 0, "watch"},
      {"--log", !options->log.empty(), "watch"},
      {"--again", options->again, "watch"},
  };
  // strstr asks whether the command appears in the list: "set" is found in "set watch", while
  // "list" and "show" are found in none, so every option in the table is refused with them. The
  // first given option in table order is the one named.
  for (const Use& use : uses) {
    if (!use.given || std::strstr(use.commands, command.c_str()) != nullptr) continue;
    *error = std::string("The option ") + use.name +
             (std::strcmp(use.commands, "set watch") == 0
                  ? " goes with the commands set and watch only."
                  : std::string(" goes with the command ") + use.commands + " only.");
    return false;
  }
  // The key's type and password change the key: only set writes the key
  // file, so show and list neither take nor keep them.
  if (command != "set" && (options->have_key_type || options->have_password)) {
    *error = std::string("The option ") + (options->have_key_type ? "--key-type" : "--password") +
             " goes with the command set only, which keeps it in the key file.";
    return false;
  }
  // Checked before the count of choices below, so that keyurl-virtual explains why it has no such
  // choice rather than asking for one of three.
  if (virtual_key && (!options->serial.empty() || options->all)) {
    *error = std::string("The option ") + (options->all ? "--all" : "--serial") +
             " chooses among keys that are plugged in; keyurl-virtual has one key, kept in its key "
             "file, with no serial number: use set without it.";
    return false;
  }
  // Each bool adds 0 or 1: --device with --all gives 2 and is refused, while none of the three
  // leaves set to use the first key found.
  const int choices = !options->device.empty() + !options->serial.empty() + options->all;
  if (choices > 1) {
    *error = "The options --device, --serial and --all each say which keys to write: give one of them.";
    return false;
  }
  // The trace is one key's reports, read as one exchange after another.
  if (options->trace && options->all) {
    *error = "The option --trace shows the reports of one key's write: give it without --all.";
    return false;
  }
  return true;
}

// The hint that UsageError prints under a usage error's sentence.
std::string TryHelp(const char* program) {
  return std::string("Try '") + program + " --help'.";
}

// The text ends with a newline, which Main cuts off before Say adds its own; what is shown follows
// the same choice of build as ParseOptions, so it lists only the commands and options that parse.
std::string UsageText(const char* program, bool virtual_key) {
  std::string p = program;
  const std::string key_options = virtual_key ? " [KEY-OPTIONS]" : "";
  const std::string key_file = virtual_key ? " [--key-file F]" : "";
  std::string text =
      "Usage:\n"
      "  " + p + " set URL [--device PATH] [--trace] [--json]" + key_options + "\n"
      "  " + p + " set --url-hex HEX [the options of set URL]\n"
      "  " + p + " set --empty [the options of set URL]\n";
  // --serial, --all and watch are keyurl's only, as ParseOptions refuses them for the virtual key.
  if (!virtual_key) {
    text +=
        "  " + p + " set URL --serial S | --all [--json]\n"
        "  " + p + " watch URL [--count N] [--log FILE] [--again] [--json]\n";
  }
  text += "  " + p + " list [--json]" + key_file + "\n";
  if (virtual_key) text += "  " + p + " show [--json]" + key_file + "\n";
#ifdef _WIN32
  // "/?" is listed only where ParseOptions reads it.
  text += "  " + p + " --help | -h | /? | --version | -V\n\n";
#else
  text += "  " + p + " --help | -h | --version | -V\n\n";
#endif
  if (virtual_key) text += "KEY-OPTIONS: [--key-file F] [--key-type N] [--password P]\n\n";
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
      "  list           list the keys: path, bus path, serial number, version\n";
  if (!virtual_key) {
    text +=
        "  watch URL      wait for keys to be plugged in and write each new one once;\n"
        "                 Ctrl-C stops with the summary\n";
  }
  if (virtual_key) text += "  show           print the key's web address record and memory 320..495\n";
  text +=
      "\nThe key keeps the URL in code page 936 (GBK): the text is converted from\n"
#ifdef _WIN32
      "the command line's Unicode.\n"
#else
      "the terminal's character set (UTF-8 in the C locale).\n"
#endif
      "A character that code page 936 lacks is refused, and the 165-byte limit\n"
      "counts the converted bytes. --url-hex gives exact bytes, unconverted.\n"
      "\nOptions:\n"
      "  --url-hex HEX  store these bytes (hex digits, two a byte) as the web address\n"
      "  --empty        (set) store an empty web address (an empty URL is refused)\n"
      "  --device PATH  (set) use the key at PATH instead of the first one found\n";
  if (!virtual_key) {
    text +=
        "  --serial S     (set) use the one key whose serial number is S\n"
        "  --all          (set) write every key plugged in, one after another, a line\n"
        "                 each and \"N of M keys stored\" at the end\n"
        "  --count N      (watch) stop after N keys written, stored or failed\n"
        "  --log FILE     (watch) append each key's result to FILE as a JSON line,\n"
        "                 kept on disk before the next key is written\n"
        "  --again        (watch) write a key again that this run stored already\n";
  }
  text +=
      "  --trace        (set) print every feature report, '> ' sent, '< ' received,\n"
      "                 and after each answer a line '  = ' saying what it was\n"
      "  --json         print the result, or the error, as one JSON object on\n"
      "                 standard output; its \"error\" member is a stable code\n" +
      std::string(virtual_key ? "" : "                 (--all and watch: one object a line, a key a line)\n");
  if (virtual_key) {
    text +=
        "  --key-file F   the file that holds the key's memory (default:\n"
        "                 $XDG_STATE_HOME/keyurl/virtual-key, or ~/.local/state/...)\n"
        "  --key-type N   (set) make the key of type N (3: written byte by byte); kept\n"
        "                 in the key file\n"
        "  --password P   (set) the key's write password, 16 hex digits; kept in the\n"
        "                 key file (3A7C5E91:3A7C5E91 is the library's)\n";
  }
  text +=
      "  --help, -h     show this text\n"
      "  --version, -V  show the version\n"
      "\nExit status:\n"
      "  set            0 stored; 1 not stored (no key, the key refused, " +
      std::string(virtual_key ? "the key file\n                 could not be saved" : "the key lock\n"
                                                                                      "                 could not be had") +
      "); 2 wrong usage or a character\n"
      "                 code page 936 lacks" +
      std::string(virtual_key ? "\n" : "; with --all, 0 only when every key\n"
                                        "                 was stored\n"
                                        "  watch          0 every key written was stored (also none); 1 one was\n"
                                        "                 not, or the log could not be kept; 2 wrong usage\n") +
      "  list           0 listed (also when no key is connected); " +
      std::string(virtual_key ? "1 the key file\n                 cannot be read; " : "") +
      "2 wrong usage\n";
  if (virtual_key) text += "  show           0 shown; 1 no key file, or it cannot be read; 2 wrong usage\n";
  text += "  --help, --version  0\n";
#ifdef _WIN32
  text +=
      "\nThe key's messages are in Chinese. A console shows them whatever its code\n"
      "page; output redirected to a file or a pipe is UTF-8. A failed write's\n"
      "message goes to standard error instead of an error box.\n";
#endif
  return text;
}
