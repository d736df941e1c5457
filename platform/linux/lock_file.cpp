// Which file a named lock comes to, and opening it safely.
//
// An installed keyurl has its lock in /run/keyurl, made at boot (tmpfiles.d)
// as root's, readable by the group that may use the key: only that group can
// open it, and so only that group can hold every key user up. The directory
// and the file are taken only when they are root's and no one else may write
// them. Without that directory (a build that is not installed) the lock is in
// a shared directory, where any local user can make or hold the file; every
// process, whoever runs it, must come to the same file there, so the
// directory is chosen by what the candidates are, never by who asks: a
// per-user directory (XDG_RUNTIME_DIR) would give each user a lock of their
// own, and a directory that only some systems have (/run/lock is missing in an
// initramfs, many containers and cron's minimal setups) would leave the
// others with no lock and so with no write.
//
// Whatever another user left at a lock's path, opening it must neither block
// (a FIFO would hold open() until a writer came) nor follow a link, and what
// was opened must be a regular file: a lock that cannot be had fails the
// write at once, it never hangs it and never lets it go ahead unlocked.
#include "platform/linux/lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "posix/descriptors.h"
#include "posix/retry.h"
#include "posix/trusted_walk.h"
#include "posix/unique_fd.h"

namespace keyurl_linux {
namespace {

using keyurl_posix::UniqueFd;

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kSharedMode = 0644;
constexpr const char* kInstalledParent = "/run";
constexpr const char* kInstalledDirectory = "/run/keyurl";

std::mutex& DirectoryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& DirectoryOverride() {
  static std::string directory;
  return directory;
}

// Lock names become file names: anything but letters, digits, '-', '_' and
// '.' is replaced, so no name reaches outside the directory.
std::string FileName(const char* name) {
  std::string file;
  for (const char* c = name; *c != '\0'; ++c) {
    bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                 (*c >= '0' && *c <= '9') || *c == '-' || *c == '_' || (*c == '.' && c != name);
    file += plain ? *c : '_';
  }
  return file + ".lock";
}

UniqueFd OpenAt(int directory, const char* name, int flags, mode_t mode = 0) {
  return UniqueFd(keyurl_posix::AboveStandardStreams(
      keyurl_posix::RetryOnInterrupt([&] { return openat(directory, name, flags, mode); })));
}

// Root's, and nobody else may write it, sticky or not.
bool RootsAlone(const struct stat& status) {
  return keyurl_posix::TrustedDirectory(status, 0, false);
}

// What is at the path an open refused, for the sentence; keeps errno.
void NoteFound(int directory, const char* name, LockFileOpen* open) {
  int error = errno;
  open->have_found = fstatat(directory, name, &open->found, AT_SYMLINK_NOFOLLOW) == 0;
  errno = error;
}

void Refuse(LockFileOpen* open, LockRefusal refusal) { open->refusal = refusal; }

// In a shared directory: made by whichever process comes first, mode 0644 so
// that every user's programs can open it and no one but its maker can write
// it (filling the directory's file system). A flock needs no write access, so
// a lock file of another user serves when every user may read it.
void OpenShared(const std::string& path, LockFileOpen* open) {
  open->path = path;
  open->existed = true;
  // The file is there but for the first take on a machine: opened as it is
  // first, which costs one call where creating it first would cost two.
  UniqueFd fd = OpenAt(AT_FDCWD, path.c_str(), kOpenFlags);
  if (!fd.valid() && errno == ENOENT) {
    fd = OpenAt(AT_FDCWD, path.c_str(), kOpenFlags | O_CREAT | O_EXCL, kSharedMode);
    if (fd.valid()) {
      open->existed = false;
      // Every user's programs must be able to open it: the umask is not asked.
      fchmod(fd.get(), kSharedMode);
    } else if (errno == EEXIST) {
      fd = OpenAt(AT_FDCWD, path.c_str(), kOpenFlags);  // another process made it in between
    }
  }
  if (!fd.valid()) {
    open->error = errno;
    NoteFound(AT_FDCWD, path.c_str(), open);
    if (open->have_found && !S_ISREG(open->found.st_mode)) {
      Refuse(open, LockRefusal::kNotRegular);
    } else if (open->error == EACCES && open->have_found &&
               (open->found.st_mode & S_IROTH) == 0) {
      Refuse(open, LockRefusal::kNotShared);
    } else {
      Refuse(open, LockRefusal::kCannotOpen);
    }
    return;
  }
  if (fstat(fd.get(), &open->found) != 0) {
    open->error = errno;
    Refuse(open, LockRefusal::kCannotOpen);
    return;
  }
  open->have_found = true;
  if (!S_ISREG(open->found.st_mode)) {
    Refuse(open, LockRefusal::kNotRegular);
  } else if ((open->found.st_mode & S_IROTH) == 0) {
    // Root could open it, the others cannot: not one lock for everyone.
    Refuse(open, LockRefusal::kNotShared);
  } else {
    open->fd = fd.Release();
  }
}

enum class Installed { kOpened, kAbsent, kRefused };

// The walk to /run/keyurl stopped short of it: no installed lock, or a
// refusal.
Installed WalkStopped(const keyurl_posix::WalkEnd& end, LockFileOpen* open) {
  using keyurl_posix::WalkStop;
  // Only a directory that is not there means no installed lock. Any other
  // failure (no descriptor to spare, say) fails the write: going on with
  // the shared file would serialise this process on another lock than
  // every other key user's.
  if (end.stop == WalkStop::kMissing ||
      (end.stop == WalkStop::kCannotReach && end.error == ENOENT)) {
    return Installed::kAbsent;
  }
  open->path = end.at;
  const bool not_a_directory = end.stop == WalkStop::kLink || end.stop == WalkStop::kNotDirectory;
  if (not_a_directory && end.at == kInstalledDirectory) {
    // Something else at that name (a file, a link) is named in the sentence.
    open->have_found = true;
    open->found = end.found;
    Refuse(open, LockRefusal::kDirectoryNotRoots);
  } else {
    // Above it, such a failure is said as the open's own.
    open->error = not_a_directory ? (S_ISLNK(end.found.st_mode) ? ELOOP : ENOTDIR)
                  : end.stop == WalkStop::kChanged ? EAGAIN
                                                   : end.error;
    Refuse(open, LockRefusal::kCannotOpen);
  }
  return Installed::kRefused;
}

Installed OpenInstalled(const std::string& file, LockFileOpen* open) {
  open->path = std::string(kInstalledDirectory) + "/" + file;
  // /run and /run/keyurl are checked once both are open, by the rule of
  // root's alone; a /run/keyurl that is not there sends the lock to the
  // shared directory whatever /run is.
  keyurl_posix::WalkRules rules;
  rules.user = 0;
  rules.check_above = false;
  rules.follow_owned_links = false;
  keyurl_posix::WalkEnd end;
  keyurl_posix::WalkToDirectory(kInstalledDirectory, rules, &end);
  if (end.stop != keyurl_posix::WalkStop::kReached) return WalkStopped(end, open);
  if (!RootsAlone(end.above)) {
    open->have_found = true;
    open->found = end.above;
    open->path = kInstalledParent;
    Refuse(open, LockRefusal::kDirectoryNotRoots);
    return Installed::kRefused;
  }
  if (!RootsAlone(end.found)) {
    open->have_found = true;
    open->found = end.found;
    open->path = kInstalledDirectory;
    Refuse(open, LockRefusal::kDirectoryNotRoots);
    return Installed::kRefused;
  }
  UniqueFd fd = OpenAt(end.directory.get(), file.c_str(), kOpenFlags);
  if (!fd.valid()) {
    open->error = errno;
    if (open->error == ENOENT) {
      // No installed lock of this name: such a lock lives where it would
      // without the installed directory.
      return Installed::kAbsent;
    }
    NoteFound(end.directory.get(), file.c_str(), open);
    if (open->have_found && !S_ISREG(open->found.st_mode)) {
      Refuse(open, LockRefusal::kNotRegular);
    } else if (open->error == EACCES && open->have_found) {
      Refuse(open, LockRefusal::kNotInGroup);
    } else {
      Refuse(open, LockRefusal::kCannotOpen);
    }
    return Installed::kRefused;
  }
  open->have_found = fstat(fd.get(), &open->found) == 0;
  if (!open->have_found) {
    open->error = errno;
    Refuse(open, LockRefusal::kCannotOpen);
  } else if (!S_ISREG(open->found.st_mode)) {
    Refuse(open, LockRefusal::kNotRegular);
  } else if (!RootsAlone(open->found)) {
    Refuse(open, LockRefusal::kNotRoots);
  } else {
    open->fd = fd.Release();
    return Installed::kOpened;
  }
  return Installed::kRefused;
}

}  // namespace

void SetLockDirectory(const char* directory) {
  std::lock_guard<std::mutex> guard(DirectoryMutex());
  DirectoryOverride() = directory != nullptr ? directory : "";
}

std::string ChooseLockDirectory(const std::vector<std::string>& candidates) {
  std::string first_directory;
  for (const std::string& candidate : candidates) {
    struct stat status;
    if (stat(candidate.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if ((status.st_mode & S_IWOTH) != 0 && (status.st_mode & S_ISVTX) != 0) return candidate;
    if (first_directory.empty()) first_directory = candidate;
  }
  if (!first_directory.empty()) return first_directory;
  return candidates.empty() ? std::string() : candidates.front();
}

std::string LockFilePath(const char* name) {
  std::string directory;
  {
    std::lock_guard<std::mutex> guard(DirectoryMutex());
    directory = DirectoryOverride();
  }
  if (directory.empty()) directory = ChooseLockDirectory({"/run/lock", "/dev/shm", "/tmp"});
  return directory + "/" + FileName(name);
}

void OpenLockFile(const char* name, LockFileOpen* open) {
  *open = LockFileOpen{};
  std::string directory;
  {
    std::lock_guard<std::mutex> guard(DirectoryMutex());
    directory = DirectoryOverride();
  }
  if (directory.empty()) {
    if (OpenInstalled(FileName(name), open) != Installed::kAbsent) return;
    *open = LockFileOpen{};
  }
  OpenShared(LockFilePath(name), open);
}

bool TryLockFile(const char* name, LockFileOpen* open) {
  OpenLockFile(name, open);
  if (open->fd < 0) return false;
  close(open->fd);
  open->fd = -1;
  return true;
}

}  // namespace keyurl_linux
