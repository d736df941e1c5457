// The file a software key keeps between runs (keyurl-virtual, keyurl-gadget):
// its 2048 memory bytes, then the type byte and the 8 password bytes. A file
// of only the 2048 memory bytes is read as a key of type 0 with the
// library's password.
//
// Both programs may run as root, so a key file is used only where nobody
// but the user running the program (or root) could have put it or could
// swap it: the file belongs to the effective uid; the directory it is in
// belongs to that uid or to root and nobody else may write it; every
// directory above belongs to root or that uid, and is writable by others
// only when sticky (as /tmp is). The file itself, the lock and the
// temporary file beside it are never reached through a symbolic link; a
// link among the directories above is followed only when it belongs to root
// or that uid. Each refusal is one sentence that names the path and why.
#pragma once

#include <cstddef>
#include <string>

#include "keymodel/key_model.h"

constexpr std::size_t KEY_FILE_SIZE = KEY_MODEL_MEMORY + 1 + KEY_MODEL_PASSWORD_LENGTH;

// The file used when none is given: $XDG_STATE_HOME/keyurl/virtual-key, or
// ~/.local/state/keyurl/virtual-key. Empty, with a sentence in *error, when
// neither variable is set.
std::string KeyFileDefault(std::string* error);

// How long a program keeps the key file once it has it.
enum class KeyFileHolding {
  kCommand,   // one short command (keyurl-virtual): others wait for it
  kWholeRun,  // until the program stops (keyurl-gadget): others give up at once
};

// Takes the key file for this process until KeyFileRelease (or exit), so
// that what is loaded and what is saved in between cannot cross another
// program's save. The hold is the lock file "<file>.lock" beside the key
// file: made (owner only) when missing, locked, and removed again on
// release; it names the program and process that hold it. The directories
// leading to the file are made when missing, for the owner alone (0700). A
// program that finds the file held by another waits up to 20 seconds, or
// not at all when the other keeps it for its whole run, then fails with a
// sentence that names the other. A temporary file left beside the key by a
// run that was killed is removed. Holding a file already held is a no-op.
bool KeyFileHold(const std::string& file, KeyFileHolding holding, std::string* error);
void KeyFileRelease(const std::string& file);

// Fills *key from the file. A file that does not exist is a new key (all
// zeros) and loads; anything that is not a key file of this user fails with
// a sentence: a file of another size, one that cannot be read, another
// user's file, a symbolic link, and whatever is not a regular file (a
// directory, a FIFO, a device), which is refused without being opened.
// Nothing is written. A file this process does not hold is read as it is,
// without waiting for whoever holds it: a save never leaves half a key.
bool KeyFileLoad(const std::string& file, KeyModel* key, std::string* error);

// Writes the key to the temporary file "<file>.saving" beside it, syncs it,
// renames it over the file and syncs the directory, so an interrupted run,
// or two at once, never leave half a key. Only a regular file of this user
// is ever replaced. A new file is readable by its owner only (it holds the
// write password); one that exists keeps its read and write bits, never a
// setuid, setgid or execute bit. A file this process does not hold is held
// for the save alone.
bool KeyFileSave(const std::string& file, const KeyModel& key, std::string* error);
