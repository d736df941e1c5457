// The registry functions. Linux has no registry, so every key is missing:
// the library's fallback list of HID interfaces is never reached with the
// set of present interfaces that sysfs always gives.
#include "platform/winapi.h"

extern "C" {

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
  (void)hKey;
  (void)lpSubKey;
  (void)ulOptions;
  (void)samDesired;
  if (phkResult != nullptr) *phkResult = nullptr;
  return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                          LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime) {
  (void)hKey;
  (void)dwIndex;
  (void)lpName;
  (void)lpcchName;
  (void)lpReserved;
  (void)lpClass;
  (void)lpcchClass;
  (void)lpftLastWriteTime;
  return static_cast<LONG>(ERROR_INVALID_HANDLE);
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  (void)hKey;
  return static_cast<LONG>(ERROR_INVALID_HANDLE);
}

}  // extern "C"
