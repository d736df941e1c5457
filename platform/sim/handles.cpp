// Device files: CreateFileA opens an attached interface by its path (in any
// case, as Windows matches it); CloseHandle closes a device or a semaphore
// handle.
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/sim/machine.h"

using namespace sim_machine;

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("CreateFileA", lpFileName,
      {dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes});
  if (Injected("CreateFileA", ERROR_FILE_NOT_FOUND)) return INVALID_HANDLE_VALUE;
  for (auto& hid : M().interfaces) {
    if (!SameText(hid->path, lpFileName)) continue;
    if (Fails(*hid, sim::kOpOpen)) return INVALID_HANDLE_VALUE;
    const std::uintptr_t id = NewId();
    M().objects[id] = Object{Kind::kDevice, hid, {}, {}};
    return reinterpret_cast<HANDLE>(id);
  }
  last_error = ERROR_FILE_NOT_FOUND;
  return INVALID_HANDLE_VALUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  std::lock_guard<std::mutex> lock(M().mutex);
  auto it = M().objects.find(reinterpret_cast<std::uintptr_t>(hObject));
  if (it == M().objects.end() || it->second.kind == Kind::kDeviceInfoSet) {
    Log("CloseHandle", "?");
    Injected("CloseHandle", ERROR_INVALID_HANDLE);
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (it->second.kind == Kind::kDevice) {
    Log("CloseHandle", it->second.device->path);
  } else {
    const std::string name = it->second.semaphore;
    Log("CloseHandle", name);
    auto sem = M().semaphores.find(name);
    if (--sem->second.handles == 0) M().semaphores.erase(sem);
  }
  M().objects.erase(it);
  // A release made to fail has released all the same (see sim.h).
  return Injected("CloseHandle", ERROR_INVALID_HANDLE) ? FALSE : TRUE;
}

}  // extern "C"
