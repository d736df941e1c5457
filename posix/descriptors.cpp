// Keeping keyurl's descriptors off 0, 1 and 2.
#include "posix/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "posix/retry.h"

namespace keyurl_posix {

int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

bool OpenStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd itself: those below it are open.
    const int opened = RetryOnInterrupt([] { return open("/dev/null", O_RDWR | O_NOCTTY); });
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

}  // namespace keyurl_posix
