// The gadget's run directory: root's and private, or refused; its lock and
// FunctionFS mount point inside it.
#include "gadget/run_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "posix/descriptors.h"
#include "posix/flock_wait.h"
#include "posix/owners.h"
#include "posix/retry.h"
#include "posix/unique_fd.h"

namespace {

using keyurl_posix::UniqueFd;

std::string Errno(int code) { return std::strerror(code); }

// Why an object found at a name is not what root may use, or "" when it is:
// a directory, or else a regular file.
std::string Unfit(const struct stat& st, bool directory) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (directory && !S_ISDIR(st.st_mode)) return "it is not a directory";
  if (!directory && !S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != 0) return "it is owned by user " + std::to_string(st.st_uid) + ", not root";
  return "";
}

std::string Mode(mode_t mode) { return keyurl_posix::ModeText(mode); }

// What an open that failed found at `name`, when it is something root must
// not use; "" when the open failed for another reason.
std::string FoundInstead(int dir_fd, const std::string& name, bool directory) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
  return Unfit(st, directory);
}

// O_NONBLOCK: a FIFO planted at the name must not hold the open.
UniqueFd OpenAt(int dir_fd, const std::string& name, int flags, mode_t mode = 0) {
  return UniqueFd(keyurl_posix::AboveStandardStreams(keyurl_posix::RetryOnInterrupt(
      [&] { return openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode); })));
}

// The lock is tried, never waited for: a second run on the controller is
// refused at once.
bool TryLock(int fd) {
  keyurl_posix::FlockWait now;
  now.bound = std::chrono::steady_clock::duration::zero();
  return keyurl_posix::WaitForFlock(fd, now) == keyurl_posix::FlockWaited::kLocked;
}

}  // namespace

bool OpenRunDir(const std::string& path, const std::string& lock_name, RunDir* run,
                std::string* error) {
  *run = RunDir{};
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    const int code = errno;
    *error = "Cannot create the run directory " + path + ": " + Errno(code) + ".";
    return false;
  }
  const std::string refused = "The run directory " + path + " is refused: ";
  UniqueFd dir = OpenAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
  if (!dir.valid()) {
    const int code = errno;
    const std::string why = FoundInstead(AT_FDCWD, path, true);
    *error = why.empty() ? "Cannot open the run directory " + path + ": " + Errno(code) + "."
                         : refused + why + ".";
    return false;
  }
  struct stat st;
  std::string why = fstat(dir.get(), &st) != 0 ? Errno(errno) : Unfit(st, true);
  if (why.empty() && (st.st_mode & 077) != 0) {
    why = "group or other users may use it (mode " + Mode(st.st_mode) + ")";
  }
  if (!why.empty()) {
    *error = refused + why + ".";
    return false;
  }

  const std::string lock = path + "/" + lock_name;
  UniqueFd lock_fd = OpenAt(dir.get(), lock_name, O_RDWR | O_CREAT, 0600);
  if (!lock_fd.valid()) {
    const int code = errno;
    why = FoundInstead(dir.get(), lock_name, false);
    *error = why.empty() ? "Cannot open the lock " + lock + ": " + Errno(code) + "."
                         : "The lock " + lock + " is refused: " + why + ".";
    return false;
  }
  why = fstat(lock_fd.get(), &st) != 0 ? Errno(errno) : Unfit(st, false);
  if (!why.empty()) {
    *error = "The lock " + lock + " is refused: " + why + ".";
    return false;
  }
  if (!TryLock(lock_fd.get())) {
    *error = "Another keyurl-gadget is running (it holds " + lock + ").";
    return false;
  }
  run->path = path;
  run->fd = dir.Release();
  run->lock_fd = lock_fd.Release();
  return true;
}

bool MakeMountPoint(const RunDir& run, const std::string& name, std::string* error) {
  if (mkdirat(run.fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    const int code = errno;
    *error = "Cannot create the mount point " + run.path + "/" + name + ": " + Errno(code) + ".";
    return false;
  }
  struct stat st;
  std::string why = fstatat(run.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
                        ? Errno(errno)
                        : Unfit(st, true);
  if (!why.empty()) {
    *error = "The mount point " + run.path + "/" + name + " is refused: " + why + ".";
    return false;
  }
  return true;
}

std::string RunDirEntryPath(const RunDir& run, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(run.fd) + "/" + name;
}

void RemoveMountPoint(const RunDir& run, const std::string& name) {
  if (run.fd >= 0) unlinkat(run.fd, name.c_str(), AT_REMOVEDIR);
}

void CloseRunDir(RunDir* run) {
  // Owned again for the closing, the lock let go before its directory.
  UniqueFd(run->lock_fd).Reset();
  UniqueFd(run->fd).Reset();
  *run = RunDir{};
}
