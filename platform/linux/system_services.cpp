// The Windows services that have nothing behind them on Linux, and the 8-bit
// string helpers.
#include <cstring>

#include "platform/linux/platform_internal.h"

using namespace keyurl_linux;

extern "C" {

// There is no registry: the library's fallback list of HID interfaces is
// never reached with a set of present interfaces that sysfs always gives.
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

// No clean-boot mode, and no other metric the library asks for.
int WINAPI GetSystemMetrics(int nIndex) {
  (void)nIndex;
  return 0;
}

int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  return std::strcpy(lpString1, lpString2);
}

}  // extern "C"
