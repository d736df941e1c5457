// What the commands learn of keys from sysfs, with no device opened: where a
// key sits and its serial number, which nodes carry the key's IDs, where new
// nodes appear, and what the machine has when no key is found.
#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "export/keyurl_internal.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/small_file.h"

namespace {

bool IsKey(const keyurl_linux::HidrawNode& node) {
  return node.have_ids && node.vendor == KEY_VENDOR_ID && node.product == KEY_PRODUCT_ID;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The USB devices with the key's IDs, by their place on the bus ("1-1.2").
std::vector<std::string> UsbDevicesWithKeyIds() {
  std::vector<std::string> places;
  const std::string devices = keyurl_linux::UnderSystemRoot("/sys/bus/usb/devices/");
  std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(devices.c_str()), closedir);
  if (directory == nullptr) return places;
  char ids[2][8];
  std::snprintf(ids[0], sizeof ids[0], "%04x", KEY_VENDOR_ID);
  std::snprintf(ids[1], sizeof ids[1], "%04x", KEY_PRODUCT_ID);
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    // Interfaces ("1-1:1.0") and "." entries are not devices.
    if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos) continue;
    std::string vendor, product;
    if (!keyurl_linux::ReadSmallFile(devices + name + "/idVendor", &vendor, 64) ||
        !keyurl_linux::ReadSmallFile(devices + name + "/idProduct", &product, 64))
      continue;
    if (Trimmed(vendor) == ids[0] && Trimmed(product) == ids[1]) places.push_back(name);
  }
  return places;
}

}  // namespace

// The place follows the port the key is plugged into; the serial (HID_UNIQ,
// what the USB key gave the kernel) follows the key.
KeyPlace KeyPlaceOf(const std::string& path) {
  KeyPlace place;
  std::vector<keyurl_linux::HidrawNode> nodes;
  if (!keyurl_linux::ListHidrawNodes(&nodes)) return place;
  for (const keyurl_linux::HidrawNode& node : nodes) {
    if (node.path != path) continue;
    const std::string device = keyurl_linux::UnderSystemRoot("/sys/class/hidraw/hidraw") +
                               std::to_string(node.number) + "/device";
    char resolved[PATH_MAX];
    if (realpath(device.c_str(), resolved) != nullptr) {
      place.bus = resolved;
      // Under a test's tree, the path as the machine would give it.
      std::string prefix = keyurl_linux::SystemRoot();
      while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
      if (!prefix.empty() && place.bus.rfind(prefix + "/", 0) == 0) place.bus.erase(0, prefix.size());
    }
    place.serial = node.serial;
    break;
  }
  return place;
}

std::string KeyNodeDirectory() { return keyurl_linux::UnderSystemRoot("/dev/"); }

// The kernel makes the uevent before the node in /dev, so a node's arrival
// can be judged before anything opens it: a mouse plugged in beside the
// keys is left alone.
bool HidrawNodeIsKey(unsigned number) { return IsKey(keyurl_linux::ReadHidrawNode(number)); }

std::vector<std::string> KeyNodes() {
  std::vector<std::string> paths;
  std::vector<keyurl_linux::HidrawNode> nodes;
  if (!keyurl_linux::ListHidrawNodes(&nodes)) return paths;
  for (const keyurl_linux::HidrawNode& node : nodes)
    if (IsKey(node)) paths.push_back(node.path);
  return paths;
}

KeyAbsence LookForAbsentKey() {
  KeyAbsence absence;
  std::vector<keyurl_linux::HidrawNode> nodes;
  absence.nodes_listed = keyurl_linux::ListHidrawNodes(&nodes);
  absence.hidraw_nodes = nodes.size();
  struct stat status;
  absence.hidraw_class = stat(keyurl_linux::UnderSystemRoot("/sys/class/hidraw").c_str(), &status) == 0;
  absence.usb_places = UsbDevicesWithKeyIds();
  for (const char* rules : {"/etc/udev/rules.d/70-keyurl.rules", "/usr/lib/udev/rules.d/70-keyurl.rules",
                            "/lib/udev/rules.d/70-keyurl.rules"}) {
    if (stat(keyurl_linux::UnderSystemRoot(rules).c_str(), &status) == 0) absence.rules_installed = true;
  }
  return absence;
}
