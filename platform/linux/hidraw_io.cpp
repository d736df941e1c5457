// The kernel's hidraw calls: only nodes of the hidraw driver are opened, and
// only the node that was looked at, never what a path names a moment later.
#include "platform/linux/hidraw_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/linux/small_file.h"
#include "posix/descriptors.h"
#include "posix/retry.h"
#include "posix/unique_fd.h"

namespace keyurl_linux {
namespace {

// The major number the kernel gave the hidraw driver, from /proc/devices;
// -1 when it cannot be read (then the ioctl check after the open decides).
long HidrawMajor() {
  std::string devices;
  if (!ReadSmallFile("/proc/devices", &devices)) return -1;
  // "Character devices:", then lines such as "246 hidraw", then a blank line
  // and "Block devices:".
  std::string_view rest = devices;
  bool in_character_devices = false;
  long found = -1;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line == "Character devices:") in_character_devices = true;
    if (line == "Block devices:") in_character_devices = false;
    std::size_t digits = line.find_first_not_of(' ');
    if (!in_character_devices || digits == std::string_view::npos) continue;
    line.remove_prefix(digits);
    long number = 0;
    std::size_t i = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && number < 100000000; ++i)
      number = number * 10 + (line[i] - '0');
    if (i == 0 || i == line.size() || line[i] != ' ') continue;
    if (line.substr(i + 1) == "hidraw") found = number;
  }
  return found == -1 ? -2 : found;  // -2: readable, but no hidraw driver
}

int RetriedOpen(const char* path, int flags) {
  return keyurl_posix::AboveStandardStreams(
      keyurl_posix::RetryOnInterrupt([&] { return ::open(path, flags); }));
}

int Fail(int error) {
  errno = error;
  return -1;
}

int KernelOpen(const char* path, bool read, bool write) {
  // The name is looked up once. What it names is held by an O_PATH
  // descriptor, which opens no device (so none of a device's open effects:
  // a watchdog starts counting, a terminal is allocated), checked, and then
  // that very node is opened through /proc/self/fd. A name swapped for
  // another device in between changes nothing; a path looked up twice (a
  // stat, then an open) would open whatever it named the second time.
  const keyurl_posix::UniqueFd held(RetriedOpen(path, O_PATH | O_CLOEXEC));
  if (!held.valid()) return -1;
  struct stat status;
  if (fstat(held.get(), &status) != 0) return -1;
  // Only the hidraw driver's nodes are opened.
  if (!S_ISCHR(status.st_mode)) return Fail(ENODEV);
  // The driver's number is read once and again only when a node does not
  // carry it (the driver may have been loaded since, or reloaded).
  static std::atomic<long> known_major{-1};
  long hidraw_major = known_major.load();
  if (hidraw_major < 0 || static_cast<long>(major(status.st_rdev)) != hidraw_major) {
    hidraw_major = HidrawMajor();
    known_major.store(hidraw_major);
  }
  // Without the driver's number (no /proc/devices) nothing is known to be
  // hidraw, and nothing is opened.
  if (hidraw_major < 0 || static_cast<long>(major(status.st_rdev)) != hidraw_major) return Fail(ENODEV);
  char node[32];
  std::snprintf(node, sizeof node, "/proc/self/fd/%d", held.get());
  // Non-blocking, as a device's open may wait otherwise; hidraw's feature
  // ioctls do not care.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Feature reports are ioctls, which hidraw allows on any open node. With no
  // access asked for, read-write is tried first and read-only after, so a
  // node the user may only read still carries them.
  if (read && !write) flags |= O_RDONLY;
  else if (write && !read) flags |= O_WRONLY;
  else flags |= O_RDWR;
  keyurl_posix::UniqueFd fd(RetriedOpen(node, flags));
  if (!fd.valid() && !read && !write && (errno == EACCES || errno == EROFS))
    fd.Reset(RetriedOpen(node, O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDONLY));
  if (!fd.valid()) return -1;
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != status.st_rdev)
    return Fail(ENODEV);
  return fd.Release();
}

int KernelClose(int fd) { return ::close(fd); }

int KernelIoctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}

int KernelDuplicate(int fd) {
  // Never 0, 1 or 2, which a program started with them closed would write
  // its output to.
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

bool KernelHungUp(int fd) {
  // hidraw reports a device that went away as POLLHUP | POLLERR.
  pollfd entry{fd, POLLIN, 0};
  const int ready = keyurl_posix::RetryOnInterrupt([&] { return poll(&entry, 1, 0); });
  return ready < 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

unsigned long long KernelNodeId(int fd) {
  // A character device's number names its node; hidraw's are never 0:0.
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return 0;
  return static_cast<unsigned long long>(status.st_rdev);
}

}  // namespace

const HidrawIo& KernelHidrawIo() {
  static const HidrawIo kernel = {KernelOpen,      KernelClose,  KernelIoctl,
                                  KernelDuplicate, KernelHungUp, KernelNodeId};
  return kernel;
}

}  // namespace keyurl_linux
