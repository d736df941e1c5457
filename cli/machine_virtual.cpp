// keyurl-virtual: the simulated machine with one key of the key model, whose
// memory, type and write password are kept in a file between runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/machine.h"
#include "platform/linux/terminal_text.h"
#include "platform/sim/key_model.h"
#include "platform/sim/sim.h"

const char* const kProgramName = "keyurl-virtual";
const bool kVirtualKey = true;

namespace {

// The file: 2048 bytes of memory, then the type byte and the 8 password
// bytes. A file of only the 2048 memory bytes is read as a key of type 0
// with the library's password.
constexpr std::size_t kFileSize = KEY_MODEL_MEMORY + 1 + 8;
constexpr const char* kKeyPath = "virtual-key";

KeyModel key;
std::string key_file;

std::string DefaultKeyFile(std::string* error) {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string directory;
  if (state != nullptr && state[0] == '/') {
    directory = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      *error = "Neither XDG_STATE_HOME nor HOME is set; give the key file with --key-file.";
      return "";
    }
    directory = std::string(home) + "/.local/state";
  }
  return directory + "/keyurl/virtual-key";
}

bool Load(std::string* error) {
  std::ifstream in(key_file, std::ios::binary);
  if (!in) {
    if (!std::filesystem::exists(key_file)) return true;  // a new key: all zeros
    *error = "The key file " + key_file + " cannot be read: " + std::strerror(errno) + ".";
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != kFileSize && bytes.size() != KEY_MODEL_MEMORY) {
    *error = "The key file " + key_file + " holds " + std::to_string(bytes.size()) +
             " bytes, which is no virtual key (" + std::to_string(kFileSize) + " bytes).";
    return false;
  }
  std::memcpy(key.memory, bytes.data(), KEY_MODEL_MEMORY);
  if (bytes.size() == kFileSize) {
    key.type = static_cast<std::uint8_t>(bytes[KEY_MODEL_MEMORY]);
    std::memcpy(key.password, bytes.data() + KEY_MODEL_MEMORY + 1, 8);
  }
  return true;
}

bool Save(std::string* error) {
  std::error_code ignored;
  std::filesystem::path path(key_file);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  // Written beside and renamed, so an interrupted run never leaves half a key.
  std::string temporary = key_file + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(key.memory), KEY_MODEL_MEMORY);
    out.put(static_cast<char>(key.type));
    out.write(reinterpret_cast<const char*>(key.password), 8);
    if (!out.flush()) {
      *error = "The key file " + key_file + " cannot be written.";
      return false;
    }
  }
  if (std::rename(temporary.c_str(), key_file.c_str()) != 0) {
    *error = "The key file " + key_file + " cannot be written: " + std::strerror(errno) + ".";
    return false;
  }
  return true;
}

}  // namespace

bool MachineStart(const Options& options, std::string* error) {
  key_file = options.key_file.empty() ? DefaultKeyFile(error) : options.key_file;
  if (key_file.empty()) return false;
  key = KeyModel{};
  if (!Load(error)) return false;
  if (options.have_key_type) key.type = options.key_type;
  if (options.have_password) KeyModelSetPassword(&key, options.password_high, options.password_low);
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
  // Memory changes only with set; a new type or password is kept for any
  // command.
  if (options.command == "set" || options.have_key_type || options.have_password) return Save(error);
  return true;
}

void MachineUnopenedKeys(const std::vector<std::string>&, std::vector<UnopenedKey>*) {}

bool MachineVirtualKey(VirtualKeyView* view) {
  view->file = key_file;
  view->type = key.type;
  std::memcpy(view->password, key.password, 8);
  view->memory.assign(key.memory, key.memory + KEY_MODEL_MEMORY);
  return true;
}
