/*
 * Keeps each thread's last Windows error and a table of every live object handed out, keyed by its
 * address with its kind, behind one mutex. Handles are checked against this table before use, so a
 * pointer never handed out or already closed is refused. CloseHandle looks up the kind and passes
 * devices and locks to their own closers.
 */
#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/linux/platform_internal.h"

namespace keyurl_linux {
namespace {

// Thread-local, so a failure on one thread never changes what GetLastError reports on another.
thread_local DWORD last_error = 0;

// Function-local statics are built on first use, whatever order other files' static objects are
// built in.
std::mutex& ObjectsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<const void*, ObjectKind>& Objects() {
  static std::unordered_map<const void*, ObjectKind> objects;
  return objects;
}

}  // namespace

void SetError(DWORD error) { last_error = error; }

// Unlisted errno values fall to ERROR_GEN_FAILURE; for example, EIO gives ERROR_GEN_FAILURE and
// ENODEV gives ERROR_FILE_NOT_FOUND.
DWORD ErrorFromErrno(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Inserting may allocate and throw; the exception is caught so the call stays non-throwing.
// Tracking the same address again overwrites its kind.
bool TrackObject(ObjectHeader* object) {
  std::lock_guard<std::mutex> guard(ObjectsMutex());
  try {
    Objects()[object] = object->kind;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool IsLive(const void* object, ObjectKind kind) {
  ObjectKind live;
  return LiveKind(object, &live) && live == kind;
}

// A kind mismatch leaves the entry in place, so the wrong closer cannot remove it.
bool Untrack(const void* object, ObjectKind kind) {
  std::lock_guard<std::mutex> guard(ObjectsMutex());
  auto found = Objects().find(object);
  if (found == Objects().end() || found->second != kind) return false;
  Objects().erase(found);
  return true;
}

bool LiveKind(const void* object, ObjectKind* kind) {
  std::lock_guard<std::mutex> guard(ObjectsMutex());
  auto found = Objects().find(object);
  if (found == Objects().end()) return false;
  *kind = found->second;
  return true;
}

}  // namespace keyurl_linux

extern "C" {

DWORD WINAPI GetLastError(void) { return keyurl_linux::last_error; }

BOOL WINAPI CloseHandle(HANDLE handle) {
  keyurl_linux::ObjectKind kind;
  if (!keyurl_linux::LiveKind(handle, &kind)) {
    keyurl_linux::SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // CloseLock untracks the handle itself, so closing the same lock twice fails the second time
  // with ERROR_INVALID_HANDLE.
  if (kind == keyurl_linux::ObjectKind::kDevice) return keyurl_linux::CloseDevice(handle);
  if (kind == keyurl_linux::ObjectKind::kLock) return keyurl_linux::CloseLock(handle);
  // Preparsed data and interface sets have their own release functions.
  keyurl_linux::SetError(ERROR_INVALID_HANDLE);
  return 0;
}

}  // extern "C"
