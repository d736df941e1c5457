// The names one run of keyurl-gadget takes, so that runs on different USB
// device controllers stand side by side: its configfs gadget and FunctionFS
// instance, and its lock and mount point in the run directory, all named by
// the controller it binds. Two runs on the same controller meet at the same
// lock, and the second is refused.
#pragma once

#include <string>

struct InstanceNames {
  std::string gadget;  // usb_gadget/<gadget> in configfs, and the FunctionFS instance ffs.<gadget>
  std::string lock;    // in the run directory
  std::string ffs;     // the FunctionFS mount point in the run directory
};

InstanceNames InstanceNamesFor(const std::string& udc);

// The key file of a gadget run as root without --key-file: one per serial
// number, so that two keys never share a memory by default. The default
// serial keeps the plain name ("key"), as before there were serials to
// choose; any other is "key-<serial>", with every byte but letters, digits,
// '.', '_' and '-' written as %XX.
std::string DefaultKeyFileFor(const std::string& state_dir, const std::string& serial);
