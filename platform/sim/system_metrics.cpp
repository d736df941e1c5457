// GetSystemMetrics: only SM_CLEANBOOT has a value, the one a test set.
#include <mutex>

#include "platform/sim/machine.h"

using namespace sim_machine;

extern "C" {

int WINAPI GetSystemMetrics(int nIndex) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("GetSystemMetrics", "", {static_cast<unsigned long long>(nIndex)});
  const DWORD kept = last_error;
  if (Injected("GetSystemMetrics", kept)) {
    last_error = kept;
    return 0;
  }
  return nIndex == SM_CLEANBOOT && M().clean_boot ? 1 : 0;
}

}  // extern "C"
