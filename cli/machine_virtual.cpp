// keyurl-virtual: the simulated machine with one key of the key model, whose
// memory, type and write password are kept in a file between runs.
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/machine.h"
#include "keymodel/key_model.h"
#include "platform/linux/terminal_text.h"
#include "platform/sim/sim.h"
#include "programs/common/software_key.h"

const char* const kProgramName = "keyurl-virtual";
const bool kVirtualKey = true;
const KeyOptionReader kKeyOptionReader = TakeKeyOption;

namespace {

constexpr const char* kKeyPath = "virtual-key";

KeyModel key;
std::string key_file;

// Memory changes only with set; a new type or password is kept for any
// command.
bool Saves(const Options& options) {
  return options.command == "set" || options.have_key_type || options.have_password;
}

}  // namespace

bool MachineStart(const Options& options, std::string* error) {
  // A run that saves holds the file from here until it has saved, so that
  // two runs cannot both load the same key and each save over what the
  // other stored. One that only reads (show) reads the file as it is, also
  // while keyurl-gadget holds it.
  std::optional<KeyFileHolding> holding;
  if (Saves(options)) holding = KeyFileHolding::kCommand;
  if (!LoadSoftwareKey(options, "", holding, &key_file, &key, error)) return false;
  sim::Reset();
  sim::AddKey(kKeyPath, &key);
  return true;
}

bool MachineFinish(const Options& options, bool, std::string* error) {
  // The simulated machine records message boxes; show them as the Linux
  // port does, on standard error.
  for (const sim::Box& box : sim::Boxes()) {
    std::string text = keyurl_text::Cp936ToTerminal(box.text);
    std::string caption = keyurl_text::Cp936ToTerminal(box.caption);
    std::string line = caption.empty() || caption == text ? text : caption + ": " + text;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return ReleaseSoftwareKey(key_file, key, Saves(options), error);
}

bool MachineLockProblem(std::string*) { return false; }

void MachineUnopenedKeys(const std::vector<std::string>&, std::vector<UnopenedKey>*) {}

bool MachineVirtualKey(VirtualKeyView* view) {
  view->file = key_file;
  view->type = key.type;
  std::memcpy(view->password, key.password, 8);
  view->memory.assign(key.memory, key.memory + KEY_MODEL_MEMORY);
  return true;
}
