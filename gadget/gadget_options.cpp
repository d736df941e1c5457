// keyurl-gadget's command line and usage text.
#include "gadget/gadget_options.h"

#include "programs/common/key_options.h"
#include "programs/common/option_tokens.h"

namespace {

bool IsSerial(const std::string& value) {
  if (value.empty() || value.size() > kSerialMaxLength) return false;
  for (char c : value) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

bool ParseGadgetOptions(int argc, char** argv, GadgetOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    OptionArgument option = SplitOption(arg);
    const std::string& name = option.name;
    const std::string& value = option.value;
    auto take_value = [&](const char* what) {
      return TakeOptionValue(argc, argv, &i, &option, what, error);
    };
    auto flag = [&](bool* target) { return TakeOptionFlag(option, target, error); };
    bool taken = false;
    if (!TakeKeyOption(argc, argv, &i, &option, options, &taken, error)) return false;
    if (taken) continue;
    if (name == "--help" || name == "-h") {
      if (!flag(&options->help)) return false;
    } else if (name == "--version" || name == "-V") {
      if (!flag(&options->version)) return false;
    } else if (name == "--trace") {
      if (!flag(&options->trace)) return false;
    } else if (name == "--udc") {
      if (!take_value("the name of a USB device controller")) return false;
      if (value.empty() || value == "." || value == ".." || value.find('/') != std::string::npos) {
        *error = "The option --udc needs a controller's name from /sys/class/udc, not \"" + value + "\".";
        return false;
      }
      options->udc = value;
    } else if (name == "--serial") {
      if (!take_value("a serial number")) return false;
      if (!IsSerial(value)) {
        *error = "The option --serial needs 1 to " + std::to_string(kSerialMaxLength) +
                 " printable ASCII characters, not \"" + value + "\".";
        return false;
      }
      options->serial = value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "There is no option " + name + ".";
      return false;
    } else {
      *error = "keyurl-gadget takes options only; \"" + arg + "\" is not one.";
      return false;
    }
  }
  return true;
}

std::string GadgetUsageText() {
  return std::string() +
      "Usage:\n"
      "  keyurl-gadget [--udc NAME] [--serial S] [--key-file F] [--key-type N] [--password P]\n"
      "                [--trace]\n"
      "  keyurl-gadget --help | -h | --version | -V\n\n"
      "Presents the key (USB HID, vendor 3689, product 8762) through the USB device\n"
      "controller of this machine, with the key model of keyurl-virtual behind it,\n"
      "until it is stopped with SIGINT or SIGTERM. On a machine without a controller,\n"
      "load dummy_hcd and the key appears on this machine's own USB bus. Run as root.\n\n"
      "Options:\n"
      "  --udc NAME     the USB device controller (default: the first of /sys/class/udc);\n"
      "                 one keyurl-gadget per controller\n"
      "  --serial S     the key's USB serial number, 1 to " + std::to_string(kSerialMaxLength) +
      " printable ASCII characters\n"
      "                 (default: " + kDefaultSerial + ")\n"
      "  --key-file F   the file that holds the key's memory, as for keyurl-virtual;\n"
      "                 refused when it is a link or another user may change it\n"
      "                 (default: /var/lib/keyurl-gadget/key for serial 0001,\n"
      "                 /var/lib/keyurl-gadget/key-S for serial S)\n"
      "  --key-type N   make the key of type N (3: written byte by byte); kept\n"
      "  --password P   the key's write password, 16 hex digits; kept\n"
      "  --trace        print every report on standard output: '> ' the host's\n"
      "                 request, '< ' the key's answer\n"
      "  --help         show this text\n"
      "  --version      show the version\n"
      "\nExit status: 0 stopped by a signal, 1 the key could not be presented, 2 wrong usage.\n";
}
