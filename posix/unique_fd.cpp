// Closing an owned descriptor exactly once.
#include "posix/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace keyurl_posix {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    // Callers read errno after a failed call and then let their descriptors
    // go; the close must not change what they read.
    const int error = errno;
    ::close(fd_);
    errno = error;
  }
  fd_ = fd;
}

int UniqueFd::Close() {
  const int fd = Release();
  // Not retried on EINTR: Linux has released the descriptor by then, and a
  // second close could take one another thread just opened.
  return fd >= 0 ? ::close(fd) : 0;
}

}  // namespace keyurl_posix
