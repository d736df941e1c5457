// A software key's file: found, held, loaded with the type and password asked
// for, saved and let go.
#include "programs/common/software_key.h"

bool LoadSoftwareKey(const KeyOptions& options, const std::string& default_file,
                     std::optional<KeyFileHolding> holding, std::string* file, KeyModel* key,
                     std::string* error) {
  // Only KeyFileDefault can give an empty name here, since the other two choices are used only
  // when not empty.
  if (!options.key_file.empty()) {
    *file = options.key_file;
  } else {
    *file = !default_file.empty() ? default_file : KeyFileDefault(error);
  }
  if (file->empty()) return false;
  *key = KeyModel{};
  if (holding && !KeyFileHold(*file, *holding, error)) return false;
  if (!KeyFileLoad(*file, key, error)) return false;
  // The options are applied after the load, so they replace the file's type and password.
  if (options.have_key_type) key->type = options.key_type;
  if (options.have_password) KeyModelSetPassword(key, options.password_high, options.password_low);
  return true;
}

bool ReleaseSoftwareKey(const std::string& file, const KeyModel& key, bool save,
                        std::string* error) {
  // The hold is released even when saving fails or is not asked for. Only a failed save returns
  // false.
  const bool saved = !save || KeyFileSave(file, key, error);
  KeyFileRelease(file);
  return saved;
}
