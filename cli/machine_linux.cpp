// keyurl on the Linux port: real hidraw nodes. The library's message box
// writes to standard error itself.
#include <algorithm>

#include "cli/machine.h"
#include "key/key_codes.h"
#include "platform/linux/linux_platform.h"
#include "platform/winapi.h"
#include "writer/key_lock.h"

const char* const kProgramName = "keyurl";
const bool kVirtualKey = false;
const KeyOptionReader kKeyOptionReader = nullptr;

bool MachineStart(const Options&, std::string*) { return true; }

bool MachineFinish(const Options&, bool, std::string*) { return true; }

bool MachineLockProblem(std::string* problem) {
  return !keyurl_linux::CheckLock(KEY_LOCK_NAME, problem);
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

bool MachineVirtualKey(VirtualKeyView*) { return false; }
