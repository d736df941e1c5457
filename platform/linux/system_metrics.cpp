// GetSystemMetrics: Linux has no clean-boot mode, and no other metric the
// library asks for.
#include "platform/winapi.h"

extern "C" {

int WINAPI GetSystemMetrics(int nIndex) {
  (void)nIndex;
  return 0;
}

}  // extern "C"
