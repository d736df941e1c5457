// Named semaphores of count 1 ("ex_sim") as advisory locks on a file (see
// lock_file.cpp for which file, and how it is opened). The kernel drops a
// flock when its holder dies, so a killed program never leaves the key
// locked, which a System V or POSIX semaphore would.
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "platform/linux/handles.h"
#include "platform/linux/last_error.h"
#include "platform/linux/lock_file.h"
#include "platform/linux/node_keeper.h"
#include "posix/flock_wait.h"
#include "posix/unique_fd.h"

namespace keyurl_linux {
namespace {

struct LockFile {
  ObjectHeader header;
  keyurl_posix::UniqueFd fd;  // closing it also releases the flock if this handle held it
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;  // this handle holds the lock
};

}  // namespace

BOOL CloseLock(HANDLE handle) {
  if (!Untrack(handle, ObjectKind::kLock)) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  delete static_cast<LockFile*>(handle);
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
  LockFileOpen open;
  try {
    OpenLockFile(lpName, &open);
  } catch (const std::bad_alloc&) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  keyurl_posix::UniqueFd fd(open.fd);
  if (!fd.valid()) {
    // Whatever was found instead of a lock file fails the take at once:
    // the writers then send nothing.
    SetError(open.refusal == LockRefusal::kCannotOpen ? ErrorFromErrno(open.error)
                                                      : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const bool existed = open.existed;
  auto lock = new (std::nothrow) LockFile{{ObjectKind::kLock}, std::move(fd), {}, {}, false};
  if (lock == nullptr || !TrackObject(&lock->header)) {
    // The file stays: it is every process's lock, and others may hold it.
    delete lock;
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
  // flock has no timeout: a bounded wait polls, with short pauses that
  // grow to 10 ms.
  keyurl_posix::FlockWait wait;
  wait.bound = dwMilliseconds == INFINITE ? std::chrono::steady_clock::duration::max()
                                          : deadline - std::chrono::steady_clock::now();
  wait.longest_pause = std::chrono::milliseconds(10);
  switch (keyurl_posix::WaitForFlock(lock->fd.get(), wait)) {
    case keyurl_posix::FlockWaited::kLocked:
      break;
    case keyurl_posix::FlockWaited::kTimedOut:
    case keyurl_posix::FlockWaited::kGaveUp:
      return WAIT_TIMEOUT;
    case keyurl_posix::FlockWaited::kFailed:
      SetError(ErrorFromErrno(errno));
      return WAIT_FAILED;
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
    SetError(lReleaseCount < 1 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return 0;
  }
  // A node closed under the lock is closed for real before another process
  // may talk to the key.
  CloseDeferredNode();
  flock(lock->fd.get(), LOCK_UN);
  lock->held = false;
  if (lpPreviousCount != nullptr) *lpPreviousCount = 0;
  lock->released.notify_all();
  return 1;
}

}  // extern "C"
