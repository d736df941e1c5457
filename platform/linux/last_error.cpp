// The calling thread's error code, and how Linux errors map to Windows ones.
#include <cerrno>

#include "platform/linux/last_error.h"

namespace keyurl_linux {
namespace {

thread_local DWORD last_error = 0;

}  // namespace

void SetError(DWORD error) { last_error = error; }

DWORD ErrorFromErrno(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace keyurl_linux

extern "C" {

DWORD WINAPI GetLastError(void) { return keyurl_linux::last_error; }

}  // extern "C"
