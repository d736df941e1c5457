#include "keymodel/key_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

std::string KeyFileDefault(std::string* error) {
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

bool KeyFileLoad(const std::string& file, KeyModel* key, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (!std::filesystem::exists(file)) return true;  // a new key: all zeros
    *error = "The key file " + file + " cannot be read: " + std::strerror(errno) + ".";
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != KEY_FILE_SIZE && bytes.size() != KEY_MODEL_MEMORY) {
    *error = "The key file " + file + " holds " + std::to_string(bytes.size()) +
             " bytes, which is no virtual key (" + std::to_string(KEY_FILE_SIZE) + " bytes).";
    return false;
  }
  std::memcpy(key->memory, bytes.data(), KEY_MODEL_MEMORY);
  if (bytes.size() == KEY_FILE_SIZE) {
    key->type = static_cast<std::uint8_t>(bytes[KEY_MODEL_MEMORY]);
    std::memcpy(key->password, bytes.data() + KEY_MODEL_MEMORY + 1, 8);
  }
  return true;
}

bool KeyFileSave(const std::string& file, const KeyModel& key, std::string* error) {
  std::error_code ignored;
  std::filesystem::path path(file);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::string temporary = file + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(key.memory), KEY_MODEL_MEMORY);
    out.put(static_cast<char>(key.type));
    out.write(reinterpret_cast<const char*>(key.password), 8);
    if (!out.flush()) {
      *error = "The key file " + file + " cannot be written.";
      return false;
    }
  }
  if (std::rename(temporary.c_str(), file.c_str()) != 0) {
    *error = "The key file " + file + " cannot be written: " + std::strerror(errno) + ".";
    return false;
  }
  return true;
}
