// The calling thread's GetLastError code, and the Windows code that a failed
// Linux call stands for.
//
// The Windows functions of this port never throw, as their Windows originals
// never do: the library calls them as C, an exception would end a C host,
// and one passing through the library would skip its release of the key
// lock. Where they allocate, a failed allocation gives back what the call
// had taken and fails as the Windows function fails, with
// ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include "platform/winapi.h"

namespace keyurl_linux {

void SetError(DWORD error);
// The Windows error a failed Linux call stands for.
DWORD ErrorFromErrno(int error_number);

}  // namespace keyurl_linux
