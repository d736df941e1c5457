// watch --log on Linux: the file opened so that no link, FIFO, device or
// file of another user's is ever written, and each line kept on the disk
// before the next key is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/key_arrivals.h"
#include "posix/descriptors.h"
#include "posix/unique_fd.h"

namespace {

keyurl_posix::UniqueFd log_fd;

}  // namespace

bool OpenWatchLog(const std::string& name, std::string* error) {
  // O_NONBLOCK: a FIFO opens at once (or fails with ENXIO) instead of
  // waiting for a reader; O_NOFOLLOW: a link is not followed; what opened is
  // then looked at through the descriptor, not the name.
  keyurl_posix::UniqueFd fd(keyurl_posix::AboveStandardStreams(
      open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
           0644)));
  if (!fd.valid()) {
    const int code = errno;
    *error = "The log " + name + " cannot be opened: " +
             (code == ELOOP ? std::string("it is a symbolic link") : std::strerror(code)) + ".";
    return false;
  }
  struct stat status;
  std::string problem;
  if (fstat(fd.get(), &status) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    problem = "it is not a plain file";
  } else if (status.st_uid != geteuid()) {
    problem = "it belongs to another user";
  } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem = "others may write it";
  } else if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID)) != 0) {
    problem = "it has execute, setuid or setgid bits";
  } else if (status.st_nlink != 1) {
    problem = "it has other names (hard links)";
  }
  if (!problem.empty()) {
    *error = "The log " + name + " is refused: " + problem + ".";
    return false;
  }
  log_fd = std::move(fd);
  return true;
}

bool AppendWatchLog(const std::string& line, std::string* error) {
  const std::string whole = line + "\n";
  // One write: with O_APPEND a line is never split by another writer's.
  const ssize_t wrote = write(log_fd.get(), whole.data(), whole.size());
  if (wrote != static_cast<ssize_t>(whole.size())) {
    *error = std::string("The log cannot be written: ") +
             (wrote < 0 ? std::strerror(errno) : "the disk took part of a line") + ".";
    return false;
  }
  if (fsync(log_fd.get()) != 0) {
    *error = std::string("The log cannot be kept on the disk: ") + std::strerror(errno) + ".";
    return false;
  }
  return true;
}

void CloseWatchLog() {
  log_fd.Reset();
}
