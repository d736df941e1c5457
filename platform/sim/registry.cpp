// The registry: the HID device class location under HKEY_LOCAL_MACHINE and
// the subkeys a test added to it; nothing else exists.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/sim/machine.h"

using namespace sim_machine;

namespace {

// The one subkey RegOpenKeyExA opens, matched regardless of case.
constexpr const char* kHidClassLocation =
    "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}";

}  // namespace

extern "C" {

// The root key is logged as a number. Registry functions report by return value, so the thread's
// error code is restored even when a failure is injected.
LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("RegOpenKeyExA", lpSubKey,
      {static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hKey)), ulOptions,
       samDesired});
  // Registry functions return their error; the thread's code stays.
  const DWORD kept = last_error;
  DWORD error = 0;
  if (Injected("RegOpenKeyExA", ERROR_ACCESS_DENIED, &error)) {
    last_error = kept;
    return static_cast<LONG>(error);
  }
  // Any other root or subkey, or a location removed by the test, gives ERROR_FILE_NOT_FOUND.
  if (hKey != HKEY_LOCAL_MACHINE || !M().registry_location ||
      !SameText(lpSubKey, kHidClassLocation))
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  const std::uintptr_t id = NewId();
  // Recorded so that RegEnumKeyExA accepts the key and Live counts it until RegCloseKey.
  M().registry_keys.insert(id);
  *phkResult = reinterpret_cast<HKEY>(id);
  return ERROR_SUCCESS;
}

// Any open key lists the test's subkeys from index 0. On input `*lpcchName` counts the NUL; on
// success it is the name's length without it. A 4-character name needs 5, and with 4 the call
// gives ERROR_MORE_DATA, leaving the count as it was.
LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                          LPSTR lpClass, LPDWORD, PFILETIME lpftLastWriteTime) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("RegEnumKeyExA", "", {dwIndex, *lpcchName, lpClass == nullptr ? 0u : 1u});
  const DWORD kept = last_error;
  DWORD error = 0;
  if (Injected("RegEnumKeyExA", ERROR_MORE_DATA, &error)) {
    last_error = kept;
    return static_cast<LONG>(error);
  }
  if (M().registry_keys.count(reinterpret_cast<std::uintptr_t>(hKey)) == 0)
    return static_cast<LONG>(ERROR_INVALID_HANDLE);
  // ERROR_NO_MORE_ITEMS is what ends the caller's enumeration loop.
  if (dwIndex >= M().subkeys.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
  const std::string& name = M().subkeys[dwIndex];
  if (name.size() + 1 > *lpcchName) return static_cast<LONG>(ERROR_MORE_DATA);
  std::memcpy(lpName, name.c_str(), name.size() + 1);
  *lpcchName = static_cast<DWORD>(name.size());
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

// The key is removed before the fault point is checked, so an injected failure has still closed
// it.
LONG WINAPI RegCloseKey(HKEY hKey) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("RegCloseKey", "");
  const bool found = M().registry_keys.erase(reinterpret_cast<std::uintptr_t>(hKey)) != 0;
  const DWORD kept = last_error;
  DWORD error = 0;
  if (Injected("RegCloseKey", ERROR_INVALID_HANDLE, &error)) {
    last_error = kept;
    return static_cast<LONG>(error);
  }
  return found ? ERROR_SUCCESS : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

}  // extern "C"
