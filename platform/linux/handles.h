// The objects this port hands out as handles, so that a stale or foreign
// handle is refused rather than followed, and the kinds CreateFileA and
// CloseHandle (handles.cpp) pass to the files that own them.
#pragma once

#include "platform/winapi.h"

namespace keyurl_linux {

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

// Defined by hid_device.cpp: opens the hidraw node at path as a device
// handle for CreateFileA, or fails as CreateFileA does.
HANDLE OpenDevice(const char* path, bool read, bool write);
// Defined by hid_device.cpp and semaphore.cpp, for CloseHandle.
BOOL CloseDevice(HANDLE handle);
BOOL CloseLock(HANDLE handle);

}  // namespace keyurl_linux
