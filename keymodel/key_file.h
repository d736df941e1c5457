// The file a software key keeps between runs (keyurl-virtual, keyurl-gadget):
// its 2048 memory bytes, then the type byte and the 8 password bytes. A file
// of only the 2048 memory bytes is read as a key of type 0 with the
// library's password.
#pragma once

#include <cstddef>
#include <string>

#include "keymodel/key_model.h"

constexpr std::size_t KEY_FILE_SIZE = KEY_MODEL_MEMORY + 1 + 8;

// The file used when none is given: $XDG_STATE_HOME/keyurl/virtual-key, or
// ~/.local/state/keyurl/virtual-key. Empty, with a sentence in *error, when
// neither variable is set.
std::string KeyFileDefault(std::string* error);

// Fills *key from the file. A file that does not exist is a new key (all
// zeros) and loads; anything that is not a key file fails with a sentence:
// a file of another size, one that cannot be read, a symbolic link to
// nothing, and whatever is not a regular file (a directory, a FIFO, a
// device), which is refused without being opened. Nothing is written.
bool KeyFileLoad(const std::string& file, KeyModel* key, std::string* error);

// Writes the key to a new file of its own beside the file (beside the file a
// symbolic link names) and renames it over, so an interrupted run, or two at
// once, never leave half a key. Only a regular file is ever replaced. A new
// file is readable by its owner only (it holds the write password); one that
// exists keeps its mode.
bool KeyFileSave(const std::string& file, const KeyModel& key, std::string* error);
