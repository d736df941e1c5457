// keyurl.exe: the command on Windows, with the library linked in and the
// system's HID stack, SetupDi and registry underneath.
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/machine.h"
#include "programs/common/lock_refusal.h"

const char* const kProgramName = "keyurl";
const bool kVirtualKey = false;
const KeyOptionReader kKeyOptionReader = nullptr;
int (*const kWatchCommand)(const Options&) = WatchCommand;

bool MachineStart(const Options&, std::string*) { return true; }

bool MachineFinish(const Options&, bool, std::string*) { return true; }

bool MachineLockProblem(std::string* problem) { return !CheckKeyLock(KEY_LOCK_NAME, problem); }

// Discovery opens every interface without asking for read or write access,
// which Windows grants whoever holds the device, so a key it lists has always
// opened.
void MachineUnopenedKeys(const std::vector<std::string>&, std::vector<UnopenedKey>*) {}

KeyPlace MachineKeyPlace(const std::string& path) { return KeyPlaceOf(path); }

std::string MachineRefusalHint() { return ""; }

bool MachineVirtualKey(VirtualKeyView*, std::string* error) {
  *error = "keyurl has no virtual key.";
  return false;
}
