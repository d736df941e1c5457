// keyurl-virtual: the simulated machine with one key of the key model, whose
// memory, type and write password are kept in a file between runs.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/machine.h"
#include "cli/output.h"
#include "programs/common/hex_bytes.h"
#include "programs/common/simulated_machine.h"
#include "programs/common/software_key.h"

const char* const kProgramName = "keyurl-virtual";
const bool kVirtualKey = true;
const KeyOptionReader kKeyOptionReader = TakeKeyOption;
int (*const kWatchCommand)(const Options&) = nullptr;

namespace {

constexpr const char* kKeyPath = "virtual-key";

KeyModel key;
std::string key_file;
// " --key-file F" when the user named the key file: hints repeat it, or
// following them would change the default key instead.
std::string key_file_option;

// Only set changes the key, and so its file: show and list never make or
// change it (the key options go with set alone).
bool Saves(const Options& options) { return options.command == "set"; }

}  // namespace

bool MachineStart(const Options& options, std::string* error) {
  // A run that saves holds the file from here until it has saved, so that
  // two runs cannot both load the same key and each save over what the
  // other stored. One that only reads (show) reads the file as it is, also
  // while keyurl-gadget holds it.
  std::optional<KeyFileHolding> holding;
  if (Saves(options)) holding = KeyFileHolding::kCommand;
  key_file_option = options.key_file.empty() ? "" : " --key-file " + ShellWord(options.key_file);
  if (!LoadSoftwareKey(options, "", holding, &key_file, &key, error)) return false;
  AttachSimulatedKey(kKeyPath, &key);
  return true;
}

bool MachineFinish(const Options& options, bool, std::string* error) {
  return ReleaseSoftwareKey(key_file, key, Saves(options), error);
}

bool MachineLockProblem(std::string*) { return false; }

void MachineUnopenedKeys(const std::vector<std::string>&, std::vector<UnopenedKey>*) {}

KeyPlace MachineKeyPlace(const std::string&) { return KeyPlace{"virtual: " + key_file, ""}; }

std::string MachineKeyName(const std::string&) { return "virtual key in " + key_file; }

std::string MachineListCommand() { return std::string(kProgramName) + key_file_option + " list"; }

// The virtual key is always there.
std::string MachineNoKeyAdvice() { return "No key was found."; }

std::string MachineRefusalHint() {
  const KeyModel fresh;
  if (std::memcmp(key.password, fresh.password, sizeof key.password) == 0) return "";
  const std::string password =
      HexBytes(key.password, 4, "") + ":" + HexBytes(key.password + 4, 4, "");
  return std::string("This virtual key's write password is ") + password +
         ", not the library's 3A7C5E91:3A7C5E91; `" + kProgramName + key_file_option +
         " --password 3A7C5E91:3A7C5E91 set URL` gives it the library's back.";
}

bool MachineVirtualKey(VirtualKeyView* view, std::string* error) {
  // A key file that is not there is a key never written: showing a blank
  // key would hide a mistyped name.
  struct stat status;
  if (lstat(key_file.c_str(), &status) != 0 && errno == ENOENT) {
    *error = "There is no key file " + key_file + ": run `" + kProgramName + key_file_option +
             " set URL` to make it" + (key_file_option.empty() ? ", or name the right one with --key-file." : ".");
    return false;
  }
  view->file = key_file;
  view->type = key.type;
  std::memcpy(view->password, key.password, 8);
  view->memory.assign(key.memory, key.memory + KEY_MODEL_MEMORY);
  return true;
}
