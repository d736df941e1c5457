// The calling thread's error code. Each service sets it as its Windows
// original does; the registry and HidP_ calls leave it as it was.
#include "platform/sim/machine.h"

namespace sim_machine {

thread_local DWORD last_error = 0;

}  // namespace sim_machine

extern "C" {

DWORD WINAPI GetLastError(void) { return sim_machine::last_error; }

}  // extern "C"
