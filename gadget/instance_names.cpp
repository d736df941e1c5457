// Per-run names: from the controller, and the key file from the serial.
#include "gadget/instance_names.h"

#include <cstdio>

#include "gadget/gadget_options.h"

namespace {

constexpr const char* kGadgetPrefix = "keyurl-";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kFfsSuffix = ".ffs";
constexpr const char* kKeyFileName = "key";

bool KeepsItsByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

InstanceNames InstanceNamesFor(const std::string& udc) {
  return InstanceNames{kGadgetPrefix + udc, udc + kLockSuffix, udc + kFfsSuffix};
}

std::string DefaultKeyFileFor(const std::string& state_dir, const std::string& serial) {
  std::string name = kKeyFileName;
  if (serial != kDefaultSerial) {
    name += '-';
    for (char c : serial) {
      if (KeepsItsByte(c)) {
        name += c;
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
        name += escaped;
      }
    }
  }
  return state_dir + "/" + name;
}
