// Message boxes: kept for the test to read, and answered with OK.
#include <mutex>
#include <string>

#include "platform/sim/machine.h"

using namespace sim_machine;

extern "C" {

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("MessageBoxA", lpText == nullptr ? "" : lpText, {uType});
  if (Injected("MessageBoxA", ERROR_NOT_ENOUGH_MEMORY)) return 0;
  M().boxes.push_back(sim::Box{hWnd, lpText == nullptr ? "" : lpText,
                               lpCaption == nullptr ? "" : lpCaption, uType});
  return IDOK;
}

}  // extern "C"
