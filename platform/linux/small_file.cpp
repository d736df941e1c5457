// The kernel's small text files, read with plain reads.
#include "platform/linux/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "posix/descriptors.h"
#include "posix/retry.h"
#include "posix/unique_fd.h"

namespace keyurl_linux {

bool ReadSmallFile(const std::string& path, std::string* text, std::size_t limit) {
  // Closed however the read ends, a failed allocation included.
  const keyurl_posix::UniqueFd fd(keyurl_posix::AboveStandardStreams(keyurl_posix::RetryOnInterrupt(
      [&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); })));
  if (!fd.valid()) return false;
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t got =
        keyurl_posix::RetryOnInterrupt([&] { return read(fd.get(), block, sizeof block); });
    if (got < 0) return false;
    if (got == 0) break;
    if (content.size() + static_cast<std::size_t>(got) > limit) return false;
    content.append(block, static_cast<std::size_t>(got));
  }
  *text = std::move(content);
  return true;
}

}  // namespace keyurl_linux
