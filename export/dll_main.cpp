// The load-time entry. The library keeps no state and creates no threads, so
// there is nothing to set up or tear down for any reason it is called with.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
