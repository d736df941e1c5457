// The file behind a named lock: which one a name comes to, opening it without
// ever blocking or following a link, and refusing what is not fit to lock.
#pragma once

#include <sys/stat.h>

#include <string>

namespace keyurl_linux {

// Why no lock file was opened.
enum class LockRefusal {
  kNone,
  kCannotOpen,         // the open failed (error) for another reason than below
  kNotRegular,         // found is no regular file: a link, a FIFO, a directory...
  kNotShared,          // found, in a shared directory, is a file not every user may open
  kNotRoots,           // found, the installed lock, is not root's alone
  kDirectoryNotRoots,  // found, the installed lock's directory, is not root's alone
  kNotInGroup,         // found, the installed lock, may not be opened by this user
};

struct LockFileOpen {
  int fd = -1;          // opened: a regular file fit to lock
  bool existed = true;  // false: this open made the file
  LockRefusal refusal = LockRefusal::kNone;
  std::string path;     // the file, or the directory the refusal is about
  int error = 0;        // errno of the failed open (kCannotOpen)
  bool have_found = false;
  struct stat found {};  // what is at path, as the refusal saw it
};

// Opens the lock file of this name. On failure fd is -1 and nothing stays
// open, a std::bad_alloc thrown included.
void OpenLockFile(const char* name, LockFileOpen* open);

// Whether the lock of this name can be had (its file opened and closed
// again); false with what was found instead in *open. The commands say why
// in a sentence of their own (programs/common/lock_refusal.h).
bool TryLockFile(const char* name, LockFileOpen* open);

}  // namespace keyurl_linux
