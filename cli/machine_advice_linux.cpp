// What keyurl says of real keys on Linux: their names, and when none is
// found, what to check, with what this machine shows of each thing checked.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/machine.h"

namespace {

// Whether this process has the group among its groups; false when there is
// no such group.
bool InGroup(const char* name) {
  std::vector<char> buffer(16384);
  group entry;
  group* found = nullptr;
  if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return false;
  if (getegid() == found->gr_gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == found->gr_gid) return true;
  return false;
}

}  // namespace

std::string MachineKeyName(const std::string& path) { return path; }

std::string MachineListCommand() { return std::string(kProgramName) + " list"; }

std::string MachineNoKeyAdvice() {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", KEY_VENDOR_ID, KEY_PRODUCT_ID);
  const KeyAbsence absence = LookForAbsentKey();
  std::string text = std::string("No key was found: no hidraw node carries the key's IDs ") + ids;
  if (absence.nodes_listed && absence.hidraw_nodes > 0) {
    text += " (" + std::to_string(absence.hidraw_nodes) + " hidraw node" +
            (absence.hidraw_nodes == 1 ? "" : "s") + " looked at).";
  } else {
    text += ".";
  }

  if (absence.usb_places.empty()) {
    text += std::string(" Check that the key is plugged in: the kernel lists no USB device ") + ids +
            " (`lsusb -d " + ids + "`).";
  } else {
    text += " The kernel lists a USB device " + std::string(ids) + " at " + absence.usb_places.front() +
            ", but no hidraw node carries it: check that the usbhid driver is loaded "
            "(`modprobe usbhid`) and that no other driver holds the key.";
  }
  if (!absence.hidraw_class) {
    text += " The kernel has no hidraw devices at all (no /sys/class/hidraw): check that its "
            "hidraw driver is there (`modprobe hidraw`).";
  }
  if (geteuid() != 0) {
    // A plugged key's node is only the user's to open through the rules
    // and the group: say which of the two is missing before they meet it.
    const bool rules = absence.rules_installed;
    const bool member = InGroup("plugdev");
    if (!rules || !member) {
      text += " Once the key is there, its node is yours to open when the udev rules "
              "70-keyurl.rules give it to the group plugdev (";
      text += rules ? "they are installed" : "they are not installed";
      text += ") and you are in that group (";
      text += member ? "you are" : "you are not: as root, `usermod -aG plugdev USER`, then log in again";
      text += ").";
    }
  }
  return text;
}
