// keyurl on the Linux port: real hidraw nodes. The library's message box
// writes to standard error itself.
#include <climits>
#include <cstdlib>
#include <algorithm>

#include "cli/commands.h"
#include "cli/machine.h"
#include "key/key_codes.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/small_file.h"
#include "programs/common/lock_refusal.h"
#include "platform/winapi.h"
#include "writer/key_lock.h"

const char* const kProgramName = "keyurl";
const bool kVirtualKey = false;
const KeyOptionReader kKeyOptionReader = nullptr;
int (*const kWatchCommand)(const Options&) = WatchCommand;

bool MachineStart(const Options&, std::string*) { return true; }

bool MachineFinish(const Options&, bool, std::string*) { return true; }

bool MachineLockProblem(std::string* problem) {
  return !CheckKeyLock(KEY_LOCK_NAME, problem);
}

void MachineUnopenedKeys(const std::vector<std::string>& opened, std::vector<UnopenedKey>* out) {
  std::vector<keyurl_linux::HidrawNode> nodes;
  if (!keyurl_linux::ListHidrawNodes(&nodes)) return;
  for (const keyurl_linux::HidrawNode& node : nodes) {
    if (!node.have_ids || node.vendor != KEY_VENDOR_ID || node.product != KEY_PRODUCT_ID) continue;
    if (std::find(opened.begin(), opened.end(), node.path) != opened.end()) continue;
    HANDLE handle = CreateFileA(node.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      // Opened now: it was plugged in after the search, or answers other IDs.
      CloseHandle(handle);
      continue;
    }
    out->push_back(UnopenedKey{node.path, GetLastError() == ERROR_ACCESS_DENIED});
  }
}

namespace {

// The value of the line "KEY=value" in a uevent file; empty without one.
std::string UeventLine(const std::string& uevent, const std::string& key) {
  std::size_t start = 0;
  while (start < uevent.size()) {
    std::size_t end = uevent.find('\n', start);
    if (end == std::string::npos) end = uevent.size();
    if (uevent.compare(start, key.size() + 1, key + "=") == 0)
      return uevent.substr(start + key.size() + 1, end - start - key.size() - 1);
    start = end + 1;
  }
  return "";
}

}  // namespace

// The HID device behind the hidraw node: its place in sysfs, which follows
// the port it is plugged into, and the serial number the USB key gave the
// kernel (HID_UNIQ), which follows the key.
KeyPlace MachineKeyPlace(const std::string& path) {
  KeyPlace place;
  std::vector<keyurl_linux::HidrawNode> nodes;
  if (!keyurl_linux::ListHidrawNodes(&nodes)) return place;
  for (const keyurl_linux::HidrawNode& node : nodes) {
    if (node.path != path) continue;
    std::string root = keyurl_linux::SystemRoot();
    if (root.empty() || root.back() != '/') root += '/';
    const std::string device = root + "sys/class/hidraw/hidraw" + std::to_string(node.number) + "/device";
    char resolved[PATH_MAX];
    if (realpath(device.c_str(), resolved) != nullptr) {
      place.bus = resolved;
      // Under a test's tree, the path as the machine would give it.
      std::string prefix = root.substr(0, root.size() - 1);
      if (!prefix.empty() && place.bus.rfind(prefix + "/", 0) == 0) place.bus.erase(0, prefix.size());
    }
    std::string uevent;
    if (keyurl_linux::ReadSmallFile(device + "/uevent", &uevent)) place.serial = UeventLine(uevent, "HID_UNIQ");
    break;
  }
  return place;
}

std::string MachineRefusalHint() { return ""; }

bool MachineVirtualKey(VirtualKeyView*, std::string* error) {
  *error = "keyurl has no virtual key.";
  return false;
}
