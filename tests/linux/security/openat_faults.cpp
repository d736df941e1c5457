// openat(2) made to fail for one name, through the linker's --wrap, so that a
// test can give the key lock a failure the machine would give only under
// load (a process out of descriptors) at exactly one step.
#include "tests/linux/security/openat_faults.h"

#include <fcntl.h>
#include <stdarg.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex fault_mutex;
std::string fault_name;
int fault_errno = 0;

}  // namespace

void FailOpenatOf(const char* name, int error) {
  std::lock_guard<std::mutex> guard(fault_mutex);
  fault_name = name != nullptr ? name : "";
  fault_errno = error;
}

extern "C" {
int __real_openat(int directory, const char* path, int flags, ...);

int __wrap_openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const mode_t mode = takes_mode ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  {
    std::lock_guard<std::mutex> guard(fault_mutex);
    if (fault_errno != 0 && path != nullptr && fault_name == path) {
      errno = fault_errno;
      return -1;
    }
  }
  return __real_openat(directory, path, flags, mode);
}
}  // extern "C"
