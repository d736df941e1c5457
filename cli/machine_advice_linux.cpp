// What keyurl says of real keys on Linux: their names, and when none is
// found, what to check, with what this machine shows of each thing checked.
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/machine.h"
#include "keymodel/key_identity.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/small_file.h"

namespace {

std::string Root() {
  std::string root = keyurl_linux::SystemRoot();
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The USB devices with the key's IDs, by their place on the bus ("1-1.2").
// A key the kernel has but no hidraw node carries has no HID driver bound.
std::vector<std::string> UsbDevicesWithKeyIds() {
  std::vector<std::string> places;
  const std::string devices = Root() + "sys/bus/usb/devices/";
  DIR* directory = opendir(devices.c_str());
  if (directory == nullptr) return places;
  char ids[2][8];
  std::snprintf(ids[0], sizeof ids[0], "%04x", KEY_MODEL_VENDOR_ID);
  std::snprintf(ids[1], sizeof ids[1], "%04x", KEY_MODEL_PRODUCT_ID);
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos) continue;
    std::string vendor, product;
    if (!keyurl_linux::ReadSmallFile(devices + name + "/idVendor", &vendor, 64) ||
        !keyurl_linux::ReadSmallFile(devices + name + "/idProduct", &product, 64))
      continue;
    if (Trimmed(vendor) == ids[0] && Trimmed(product) == ids[1]) places.push_back(name);
  }
  closedir(directory);
  return places;
}

bool RulesInstalled() {
  for (const char* directory : {"etc/udev/rules.d/", "usr/lib/udev/rules.d/", "lib/udev/rules.d/"}) {
    struct stat status;
    if (stat((Root() + directory + "70-keyurl.rules").c_str(), &status) == 0) return true;
  }
  return false;
}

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
  std::snprintf(ids, sizeof ids, "%04x:%04x", KEY_MODEL_VENDOR_ID, KEY_MODEL_PRODUCT_ID);
  std::vector<keyurl_linux::HidrawNode> nodes;
  const bool listed = keyurl_linux::ListHidrawNodes(&nodes);
  std::string text = std::string("No key was found: no hidraw node carries the key's IDs ") + ids;
  if (listed && !nodes.empty()) {
    text += " (" + std::to_string(nodes.size()) + " hidraw node" + (nodes.size() == 1 ? "" : "s") +
            " looked at).";
  } else {
    text += ".";
  }

  const std::vector<std::string> usb = UsbDevicesWithKeyIds();
  if (usb.empty()) {
    text += std::string(" Check that the key is plugged in: the kernel lists no USB device ") + ids +
            " (`lsusb -d " + ids + "`).";
  } else {
    text += " The kernel lists a USB device " + std::string(ids) + " at " + usb.front() +
            ", but no hidraw node carries it: check that the usbhid driver is loaded "
            "(`modprobe usbhid`) and that no other driver holds the key.";
  }
  struct stat status;
  if (stat((Root() + "sys/class/hidraw").c_str(), &status) != 0) {
    text += " The kernel has no hidraw devices at all (no /sys/class/hidraw): check that its "
            "hidraw driver is there (`modprobe hidraw`).";
  }
  if (geteuid() != 0) {
    // A plugged key's node is only the user's to open through the rules
    // and the group: say which of the two is missing before they meet it.
    const bool rules = RulesInstalled();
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
