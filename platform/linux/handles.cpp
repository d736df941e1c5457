// Device files and the handle table: CreateFileA opens a hidraw node (see
// hid_device.cpp), CloseHandle closes a device or a lock, and every object
// handed out is noted here until it is released.
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/linux/handles.h"
#include "platform/linux/last_error.h"

namespace keyurl_linux {
namespace {

std::mutex& ObjectsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<const void*, ObjectKind>& Objects() {
  static std::unordered_map<const void*, ObjectKind> objects;
  return objects;
}

}  // namespace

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

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  // Sharing is not enforced: hidraw has no exclusive open, and the library
  // always shares. Overlapped use changes nothing for ioctls.
  (void)dwShareMode;
  (void)lpSecurityAttributes;
  (void)dwFlagsAndAttributes;
  if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING || hTemplateFile != nullptr) {
    keyurl_linux::SetError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return keyurl_linux::OpenDevice(lpFileName, (dwDesiredAccess & GENERIC_READ) != 0,
                                  (dwDesiredAccess & GENERIC_WRITE) != 0);
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  keyurl_linux::ObjectKind kind;
  if (!keyurl_linux::LiveKind(handle, &kind)) {
    keyurl_linux::SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (kind == keyurl_linux::ObjectKind::kDevice) return keyurl_linux::CloseDevice(handle);
  if (kind == keyurl_linux::ObjectKind::kLock) return keyurl_linux::CloseLock(handle);
  // Preparsed data and interface sets have their own release functions.
  keyurl_linux::SetError(ERROR_INVALID_HANDLE);
  return 0;
}

}  // extern "C"
