// Shared by the Linux port's own files: the thread's last error, the objects
// it has handed out (so a stale or foreign handle is refused rather than
// followed), and the handle kinds behind CloseHandle.
//
// The Windows functions here never throw, as their Windows originals never
// do: the library calls them as C, an exception would end a C host, and one
// passing through the library would skip its release of the key lock. Where
// they allocate, a failed allocation gives back what the call had taken and
// fails as the Windows function fails, with ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include "platform/winapi.h"

namespace keyurl_linux {

void SetError(DWORD error);
// The Windows error a failed Linux call stands for.
DWORD ErrorFromErrno(int error_number);

enum class ObjectKind { kDevice, kLock, kPreparsed, kInterfaceSet };

// Every object handed out starts with this, so CloseHandle can tell a device
// from a lock.
struct ObjectHeader {
  ObjectKind kind;
};

// False when there is no memory to note the object in: it is then not live,
// and the caller gives it back and fails with ERROR_NOT_ENOUGH_MEMORY.
[[nodiscard]] bool TrackObject(ObjectHeader* object);
// True when object was live and of that kind; it then stays live.
bool IsLive(const void* object, ObjectKind kind);
// True when object was live and of that kind; it is then no longer live.
bool Untrack(const void* object, ObjectKind kind);
// Kind of a live object; false when the pointer was never handed out.
bool LiveKind(const void* object, ObjectKind* kind);

// Defined by the device and lock files, for CloseHandle.
BOOL CloseDevice(HANDLE handle);
BOOL CloseLock(HANDLE handle);

}  // namespace keyurl_linux
