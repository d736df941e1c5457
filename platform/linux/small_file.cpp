// The kernel's small text files, read with plain reads.
#include "platform/linux/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "posix/descriptors.h"

namespace keyurl_linux {

bool ReadSmallFile(const std::string& path, std::string* text, std::size_t limit) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  fd = keyurl_posix::AboveStandardStreams(fd);
  if (fd < 0) return false;
  // Closed however the read ends, a failed allocation included.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  std::string content;
  char block[4096];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (content.size() + static_cast<std::size_t>(got) > limit) return false;
    content.append(block, static_cast<std::size_t>(got));
  }
  *text = std::move(content);
  return true;
}

}  // namespace keyurl_linux
