#include "keymodel/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

std::string Reason(int error_number) { return std::strerror(error_number); }

// What a path that is not a regular file is, for a sentence.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Reads exactly `size` bytes; false with errno set (0 at an early end).
bool ReadExactly(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) {
      errno = 0;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// The file the key is kept in: a symbolic link is followed, so that saving
// replaces the file it names rather than the link. A link to nothing is
// refused; a path where nothing is yet stays as it is.
bool KeptFile(const std::string& file, std::string* kept, std::string* error) {
  struct stat link_status;
  if (lstat(file.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) {
    *kept = file;
    return true;
  }
  char resolved[PATH_MAX];
  if (realpath(file.c_str(), resolved) == nullptr) {
    *error = "The key file " + file + " is a symbolic link to nothing that can be read (" +
             Reason(errno) + ").";
    return false;
  }
  *kept = resolved;
  return true;
}

}  // namespace

std::string KeyFileDefault(std::string* error) {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string directory;
  if (state != nullptr && state[0] == '/') {
    directory = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      *error = "Neither XDG_STATE_HOME nor HOME is set; give the key file with --key-file.";
      return "";
    }
    directory = std::string(home) + "/.local/state";
  }
  return directory + "/keyurl/virtual-key";
}

bool KeyFileLoad(const std::string& file, KeyModel* key, std::string* error) {
  std::string kept;
  if (!KeptFile(file, &kept, error)) return false;
  // Looked at before it is opened: opening a FIFO would wait for a writer,
  // and a device could go on giving bytes for ever.
  struct stat status;
  if (stat(kept.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;  // a new key: all zeros
    *error = "The key file " + file + " cannot be read: " + Reason(errno) + ".";
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = "The key file " + file + " is " + KindOf(status.st_mode) +
             ", not a file that a virtual key is kept in.";
    return false;
  }
  const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = "The key file " + file + " cannot be read: " + Reason(errno) + ".";
    return false;
  }
  // The file opened is the one to read, whatever was at the path a moment ago.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    *error = "The key file " + file + " is not a file that a virtual key is kept in.";
    return false;
  }
  const auto size = static_cast<unsigned long long>(status.st_size);
  if (size != KEY_FILE_SIZE && size != KEY_MODEL_MEMORY) {
    ::close(fd);
    *error = "The key file " + file + " holds " + std::to_string(size) +
             " bytes, which is no virtual key (" + std::to_string(KEY_FILE_SIZE) + " bytes).";
    return false;
  }
  std::vector<std::uint8_t> bytes(size);
  const bool read = ReadExactly(fd, bytes.data(), bytes.size());
  const int read_errno = errno;
  // A file still growing is not read as a key either.
  std::uint8_t more;
  const bool longer = read && ::read(fd, &more, 1) > 0;
  ::close(fd);
  if (!read || longer) {
    *error = "The key file " + file + " cannot be read" +
             (read_errno != 0 && !read ? ": " + Reason(read_errno) : std::string(": it changed while it was read")) +
             ".";
    return false;
  }
  std::memcpy(key->memory, bytes.data(), KEY_MODEL_MEMORY);
  if (bytes.size() == KEY_FILE_SIZE) {
    key->type = bytes[KEY_MODEL_MEMORY];
    std::memcpy(key->password, bytes.data() + KEY_MODEL_MEMORY + 1, 8);
  }
  return true;
}

bool KeyFileSave(const std::string& file, const KeyModel& key, std::string* error) {
  std::string kept;
  if (!KeptFile(file, &kept, error)) return false;
  std::error_code ignored;
  std::filesystem::path path(kept);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);

  // Never over anything but a regular file: not a directory, and not a
  // device that rename would replace.
  struct stat status;
  const bool exists = stat(kept.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    *error = "The key file " + file + " is " + KindOf(status.st_mode) + "; the key was not saved.";
    return false;
  }

  // A name of this run's own beside the file, renamed over it when whole, so
  // that an interrupted run, or two runs at once, never leave half a key.
  std::string temporary = kept + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = "The key file " + file + " cannot be written: " + Reason(errno) + ".";
    return false;
  }
  // The key's password is in it: new files are the user's alone (mkstemp's
  // 0600); a file that exists keeps its mode.
  if (exists) fchmod(fd, status.st_mode & 07777);
  std::vector<std::uint8_t> bytes(key.memory, key.memory + KEY_MODEL_MEMORY);
  bytes.push_back(key.type);
  bytes.insert(bytes.end(), key.password, key.password + 8);
  const bool written = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  const int write_errno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    *error = "The key file " + file + " cannot be written: " + Reason(written ? errno : write_errno) +
             ".";
    return false;
  }
  if (std::rename(temporary.c_str(), kept.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    *error = "The key file " + file + " cannot be written: " + Reason(rename_errno) + ".";
    return false;
  }
  return true;
}
