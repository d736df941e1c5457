// Why the key lock cannot be had, in the sentence a command prints: the
// file, what it is and whose, or the system's reason.
#pragma once

#include <string>

// Whether the lock of this name can be had; false with its sentence.
bool CheckKeyLock(const char* name, std::string* problem);

#ifndef _WIN32
#include "platform/linux/lock_file.h"

// The sentence for a lock file the port refused.
std::string LockRefusalSentence(const keyurl_linux::LockFileOpen& open);
#endif
