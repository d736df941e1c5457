// keyurl on the Linux port: real hidraw nodes. The library's message box
// writes to standard error itself.
#include <algorithm>

#include "cli/commands.h"
#include "cli/machine.h"
#include "programs/common/lock_refusal.h"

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
  for (const std::string& path : KeyNodes()) {
    if (std::find(opened.begin(), opened.end(), path) != opened.end()) continue;
    // One that opens now was plugged in after the search, or answers other IDs.
    const NodeAccess access = KeyNodeAccess(path);
    if (access == NodeAccess::kOpens) continue;
    out->push_back(UnopenedKey{path, access == NodeAccess::kDenied});
  }
}

KeyPlace MachineKeyPlace(const std::string& path) { return KeyPlaceOf(path); }

std::string MachineRefusalHint() { return ""; }

bool MachineVirtualKey(VirtualKeyView*, std::string* error) {
  *error = "keyurl has no virtual key.";
  return false;
}
