// What the command checks of its input on a POSIX system: what is at a
// --device path where no key answered.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cli/input_checks.h"

std::string DescribeDevicePath(const std::string& path) {
  struct stat link_status;
  if (lstat(path.c_str(), &link_status) != 0) {
    if (errno == ENOENT) return "nothing is there";
    return std::string("it cannot be looked at (") + std::strerror(errno) + ")";
  }
  struct stat status;
  if (S_ISLNK(link_status.st_mode) && stat(path.c_str(), &status) != 0) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    const std::string to = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
    return "it is a symbolic link to " + to + ", where nothing is";
  }
  if (!S_ISLNK(link_status.st_mode)) status = link_status;
  if (S_ISDIR(status.st_mode)) return "it is a directory, not a device";
  if (S_ISFIFO(status.st_mode)) return "it is a FIFO, not a device";
  if (S_ISSOCK(status.st_mode)) return "it is a socket, not a device";
  if (S_ISREG(status.st_mode)) return "it is a regular file, not a device";
  if (S_ISBLK(status.st_mode)) return "it is a block device, not a HID device";
  // A character device may be a key that does not answer; nothing more is
  // known without opening it.
  return "";
}
