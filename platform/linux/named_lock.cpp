// Named semaphores of count 1 ("ex_sim") as advisory locks on a file that
// every process on the machine can open. Every process, whoever runs it,
// must come to the same file, so its directory is chosen by what the
// candidate directories are, never by who asks: a per-user directory
// (XDG_RUNTIME_DIR) would give each user a lock of their own, and a
// directory that only some systems have (/run/lock is missing in an
// initramfs, many containers and cron's minimal setups) would leave the
// others with no lock and so with no write. The kernel drops a flock when its
// holder dies, so a killed program never leaves the key locked, which a
// System V or POSIX semaphore would.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/linux/node_keeper.h"
#include "platform/linux/platform_internal.h"

namespace keyurl_linux {
namespace {

constexpr DWORD kErrorTooManyPosts = 298;  // ERROR_TOO_MANY_POSTS

struct LockFile {
  ObjectHeader header;
  int fd;
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;  // this handle holds the lock
};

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

int OpenExisting(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenLockFile(const std::string& path, bool* existed) {
  // The file is there but for the first take on a machine: opened as it is
  // first, which costs one call where creating it first would cost two. A
  // flock needs no write access, so a lock file of another user serves.
  int fd = OpenExisting(path);
  if (fd >= 0 || errno != ENOENT) {
    *existed = true;
    return fd;
  }
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    *existed = false;
    // Every user's programs must be able to open it: the umask is not asked.
    fchmod(fd, 0666);
    return fd;
  }
  if (errno != EEXIST) return -1;
  *existed = true;  // another process made it in between
  return OpenExisting(path);
}

bool TryLock(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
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

bool CheckLock(const char* name, std::string* problem) {
  std::string path = LockFilePath(name);
  bool existed = false;
  int fd = OpenLockFile(path, &existed);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  *problem = "The key lock " + path + " cannot be opened: " + std::strerror(errno) + ".";
  return false;
}

BOOL CloseLock(HANDLE handle) {
  if (!Untrack(handle, ObjectKind::kLock)) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto lock = static_cast<LockFile*>(handle);
  close(lock->fd);  // also releases the flock if this handle held it
  delete lock;
  return 1;
}

}  // namespace keyurl_linux

using namespace keyurl_linux;

extern "C" {

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCSTR lpName) {
  (void)lpSemaphoreAttributes;
  // A file lock has one owner at a time: only free binary semaphores, named.
  if (lpName == nullptr || lpName[0] == '\0' || lInitialCount != 1 || lMaximumCount != 1) {
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path;
  try {
    path = LockFilePath(lpName);
  } catch (const std::bad_alloc&) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bool existed = false;
  int fd = OpenLockFile(path, &existed);
  if (fd < 0) {
    SetError(ErrorFromErrno(errno));
    return nullptr;
  }
  auto lock = new (std::nothrow) LockFile{{ObjectKind::kLock}, fd, {}, {}, false};
  if (lock == nullptr || !TrackObject(&lock->header)) {
    // The file stays: it is every process's lock, and others may hold it.
    delete lock;
    close(fd);
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return lock;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (!IsLive(hHandle, ObjectKind::kLock)) {
    SetError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  auto lock = static_cast<LockFile*>(hHandle);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
  std::unique_lock<std::mutex> guard(lock->mutex);
  // A semaphore of count 1 already taken through this handle blocks a second
  // wait until it is released; the file lock alone would not.
  while (lock->held) {
    if (dwMilliseconds == INFINITE) {
      lock->released.wait(guard);
    } else if (lock->released.wait_until(guard, deadline) == std::cv_status::timeout &&
               lock->held) {
      return WAIT_TIMEOUT;
    }
  }
  if (dwMilliseconds == INFINITE) {
    int result;
    do {
      result = flock(lock->fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      SetError(ErrorFromErrno(errno));
      return WAIT_FAILED;
    }
  } else {
    // flock has no timeout: poll, with short sleeps that grow to 10 ms.
    auto pause = std::chrono::milliseconds(1);
    while (!TryLock(lock->fd)) {
      if (errno != EWOULDBLOCK) {
        SetError(ErrorFromErrno(errno));
        return WAIT_FAILED;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return WAIT_TIMEOUT;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      if (pause < std::chrono::milliseconds(10)) pause *= 2;
    }
  }
  lock->held = true;
  return WAIT_OBJECT_0;
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  if (!IsLive(hSemaphore, ObjectKind::kLock)) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto lock = static_cast<LockFile*>(hSemaphore);
  std::lock_guard<std::mutex> guard(lock->mutex);
  if (lReleaseCount != 1 || !lock->held) {
    // Above the maximum count of 1.
    SetError(lReleaseCount < 1 ? ERROR_INVALID_PARAMETER : kErrorTooManyPosts);
    return 0;
  }
  // A node closed under the lock is closed for real before another process
  // may talk to the key.
  CloseDeferredNode();
  flock(lock->fd, LOCK_UN);
  lock->held = false;
  if (lpPreviousCount != nullptr) *lpPreviousCount = 0;
  lock->released.notify_all();
  return 1;
}

}  // extern "C"
