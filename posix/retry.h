// Calls that a signal may interrupt before they did anything, made again
// until they are not.
#pragma once

#include <cerrno>

namespace keyurl_posix {

// call() again while it fails with EINTR; its last result, errno as it left
// it. For calls that fail with -1 (open, read, flock, poll, nanosleep...).
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace keyurl_posix
