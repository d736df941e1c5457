// lstrlenA and lstrcpyA, compiled into both ports (the simulated machine and
// the Linux port), so that the library meets one behaviour wherever it runs
// off Windows: Windows' own, where a null string has length 0 and a copy from
// or to a null pointer copies nothing and returns NULL.
#include <cstring>

#include "platform/winapi.h"

extern "C" {

int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  // memmove: strings that overlap are copied whole, not garbled.
  std::memmove(lpString1, lpString2, std::strlen(lpString2) + 1);
  return lpString1;
}

}  // extern "C"
