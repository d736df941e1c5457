// The file a software key keeps its memory in: opened relative to a checked
// directory, held, loaded and saved whole.
#include "keymodel/key_file.h"
#include "posix/descriptors.h"
#include "posix/owners.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// As many as the kernel follows in one path.
constexpr int kMostLinks = 40;
// A keyurl-virtual command holds the file for milliseconds; many of them
// queue well within this.
constexpr int kWaitSeconds = 20;

constexpr const char* kLockSuffix = ".lock";
constexpr const char* kSavingSuffix = ".saving";

std::string Reason(int error_number) { return std::strerror(error_number); }

// What a path that is not a regular file is, for a sentence.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

std::string Mode(mode_t mode) { return keyurl_posix::ModeText(mode); }

// "user NAME (uid N)"; the name is the number where the system has none.
std::string User(uid_t uid) {
  std::string name = std::to_string(uid);
  keyurl_posix::UserNameOf(uid, &name);
  return "user " + name + " (uid " + std::to_string(uid) + ")";
}

std::string Runner() { return "the user running this (uid " + std::to_string(geteuid()) + ")"; }

bool OthersMayWrite(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string Parent(const std::string& directory) {
  const std::size_t slash = directory.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : directory.substr(0, slash);
}

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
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

void Close(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// The key file's place: its directory, opened once and checked, and the
// file's name in it. Everything after the walk is relative to the
// directory, so nothing that changes along the path afterwards matters.
struct Place {
  std::string file;        // as given, for sentences
  std::string directory;   // the directory as walked, for sentences
  std::string name;
  int directory_fd = -1;   // O_RDONLY, to be synced after a rename
};

struct Held {
  Place place;
  int lock_fd = -1;
};

std::string LockName(const Place& place) { return place.name + kLockSuffix; }
std::string SavingName(const Place& place) { return place.name + kSavingSuffix; }

// A directory on the way: owned by root or the user, and writable by others
// only when sticky, so nobody else can swap what lies below it.
bool AboveIsTrusted(const std::string& file, const std::string& here, const struct stat& status,
                    std::string* error) {
  if (status.st_uid != 0 && status.st_uid != geteuid()) {
    *error = "The key file " + file + " is reached through " + here + ", which is owned by " +
             User(status.st_uid) + ", not by " + Runner() +
             " or root; that user could put anything below it.";
    return false;
  }
  if (OthersMayWrite(status.st_mode) && (status.st_mode & S_ISVTX) == 0) {
    *error = "The key file " + file + " is reached through " + here +
             ", which users other than its owner may write and which is not sticky (mode " +
             Mode(status.st_mode) + "); they could put anything below it.";
    return false;
  }
  return true;
}

// The directory the file is in: nobody else may add, remove or rename a
// name in it, sticky or not.
bool HomeIsTrusted(const std::string& file, const std::string& here, const struct stat& status,
                   std::string* error) {
  if (status.st_uid != 0 && status.st_uid != geteuid()) {
    *error = "The key file " + file + " is in " + here + ", which is owned by " +
             User(status.st_uid) + ", not by " + Runner() +
             " or root; that user could replace the key file.";
    return false;
  }
  if (OthersMayWrite(status.st_mode)) {
    *error = "The key file " + file + " is in " + here +
             ", which users other than its owner may write (mode " + Mode(status.st_mode) +
             "); they could replace the key file or put a link beside it.";
    return false;
  }
  return true;
}

// Splits the file into the directory to walk (absolute) and its name.
bool Split(const std::string& file, std::string* directory, std::string* name, std::string* error) {
  std::string absolute = file;
  if (file.empty() || file[0] != '/') {
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) {
      *error = "The key file " + file + " cannot be found: the current directory is unknown (" +
               Reason(errno) + ").";
      return false;
    }
    absolute = std::string(here) + "/" + file;
    std::free(here);
  }
  const std::size_t slash = absolute.rfind('/');
  *name = absolute.substr(slash + 1);
  *directory = slash == 0 ? "/" : absolute.substr(0, slash);
  if (name->empty() || *name == "." || *name == "..") {
    *error = "The key file " + file + " names a directory, not a file that a virtual key is kept in.";
    return false;
  }
  return true;
}

// Opens the directory the file is in, one name at a time from /, never
// through a link that another user owns, checking each directory on the way
// and making those that are missing when `create` (0700). False with
// *missing set, and no sentence, when a directory is missing and not made.
bool Walk(const std::string& file, bool create, Place* place, bool* missing, std::string* error) {
  *missing = false;
  place->file = file;
  std::string directory;
  if (!Split(file, &directory, &place->name, error)) return false;

  int current = keyurl_posix::AboveStandardStreams(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string walked = "/";
  struct stat status;
  if (current < 0 || fstat(current, &status) != 0) {
    *error = "The key file " + file + " cannot be reached: / cannot be opened (" + Reason(errno) + ").";
    Close(&current);
    return false;
  }
  // A directory is checked as one on the way once a name in it is looked
  // up, and the last one as the key file's own.
  bool passed = false;
  std::deque<std::string> pending = Components(directory);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part != ".." && !passed) {
      if (!AboveIsTrusted(file, walked, status, error)) {
        Close(&current);
        return false;
      }
      passed = true;
    }
    const std::string here = part == ".." ? Parent(walked) : Join(walked, part);
    struct stat named;
    bool have = part == ".." || fstatat(current, part.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (!have && errno == ENOENT && create) {
      if (mkdirat(current, part.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "The key file " + file + " cannot be kept: the directory " + here +
                 " cannot be made (" + Reason(errno) + ").";
        Close(&current);
        return false;
      }
      have = fstatat(current, part.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!have) {
      if (errno == ENOENT && !create) {
        *missing = true;
      } else {
        *error = "The key file " + file + " cannot be reached: " + here + ": " + Reason(errno) + ".";
      }
      Close(&current);
      return false;
    }
    if (part != ".." && S_ISLNK(named.st_mode)) {
      // A link of root's or the user's own in a directory checked above is
      // as safe as a directory there; what it leads to is walked and
      // checked in turn.
      if (named.st_uid != 0 && named.st_uid != geteuid()) {
        *error = "The key file " + file + " is reached through the symbolic link " + here +
                 ", which is owned by " + User(named.st_uid) + ", not by " + Runner() +
                 " or root; it is not followed.";
        Close(&current);
        return false;
      }
      std::vector<char> target(static_cast<std::size_t>(named.st_size) + 2);
      const ssize_t length = readlinkat(current, part.c_str(), target.data(), target.size());
      if (++links > kMostLinks || length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        *error = "The key file " + file + " cannot be reached: the symbolic link " + here +
                 " cannot be followed.";
        Close(&current);
        return false;
      }
      const std::string to(target.data(), static_cast<std::size_t>(length));
      std::deque<std::string> more = Components(to);
      pending.insert(pending.begin(), more.begin(), more.end());
      if (to[0] == '/') {
        Close(&current);
        current = keyurl_posix::AboveStandardStreams(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        walked = std::string(1, '/');
        passed = false;
        if (current < 0 || fstat(current, &status) != 0) {
          *error = "The key file " + file + " cannot be reached: / cannot be opened.";
          Close(&current);
          return false;
        }
      }
      continue;
    }
    if (part != ".." && !S_ISDIR(named.st_mode)) {
      *error = "The key file " + file + " cannot be reached: " + here + " is " +
               KindOf(named.st_mode) + ", not a directory.";
      Close(&current);
      return false;
    }
    const int next = keyurl_posix::AboveStandardStreams(openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next < 0 || fstat(next, &status) != 0 || (part != ".." && !SameFile(status, named))) {
      *error = "The key file " + file + " cannot be reached: " + here +
               (next < 0 ? ": " + Reason(errno) : std::string(" changed while it was opened")) + ".";
      if (next >= 0) ::close(next);
      Close(&current);
      return false;
    }
    Close(&current);
    current = next;
    walked = here;
    passed = false;
  }
  place->directory = walked;
  if (!HomeIsTrusted(file, walked, status, error)) {
    Close(&current);
    return false;
  }
  // Read access, which syncing the directory needs; the same directory.
  place->directory_fd = keyurl_posix::AboveStandardStreams(openat(current, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat opened;
  const bool same = place->directory_fd >= 0 && fstat(place->directory_fd, &opened) == 0 &&
                    SameFile(opened, status);
  const int open_errno = errno;
  Close(&current);
  if (!same) {
    *error = "The key file " + file + " cannot be kept: its directory " + walked +
             " cannot be opened (" + Reason(open_errno) + ").";
    Close(&place->directory_fd);
    return false;
  }
  return true;
}

// Which program holds the lock: the line its holder wrote into it.
struct Holder {
  std::string program;
  long process = 0;
  bool whole_run = false;
};

Holder ReadHolder(int lock_fd) {
  Holder holder;
  char text[256] = {};
  const ssize_t got = pread(lock_fd, text, sizeof text - 1, 0);
  char program[128] = {};
  char how[16] = {};
  if (got > 0 && std::sscanf(text, "%127s %ld %15s", program, &holder.process, how) == 3) {
    holder.program = program;
    holder.whole_run = std::strcmp(how, "run") == 0;
  }
  return holder;
}

bool Alive(long process) {
  return process > 0 && (kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM);
}

std::string HolderText(const Holder& holder) {
  if (holder.program.empty()) return "another program";
  return holder.program + " (process " + std::to_string(holder.process) + ")";
}

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void Pause(long milliseconds) {
  timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Opens the lock file beside the key without following a link or waiting
// on a FIFO, and accepts only a regular file of the user's.
int OpenLock(const Place& place, std::string* error) {
  const std::string name = LockName(place);
  const std::string path = Join(place.directory, name);
  struct stat status;
  if (fstatat(place.directory_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(status.st_mode)) {
    *error = "The lock file " + path + " of the key file " + place.file + " is " +
             KindOf(status.st_mode) + ", not a lock file; it was left as it is.";
    return -1;
  }
  const int fd = keyurl_posix::AboveStandardStreams(openat(place.directory_fd, name.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd < 0) {
    *error = "The lock file " + path + " of the key file " + place.file +
             (errno == ELOOP ? std::string(" is a symbolic link, not a lock file; it was left as it is.")
                             : " cannot be opened: " + Reason(errno) + ".");
    return -1;
  }
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = "The lock file " + path + " of the key file " + place.file + " is not a lock file.";
    ::close(fd);
    return -1;
  }
  if (status.st_uid != geteuid()) {
    *error = "The lock file " + path + " of the key file " + place.file + " is owned by " +
             User(status.st_uid) + ", not by " + Runner() + "; it is not used.";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Locks the lock file, waiting for a command that holds it, not for a
// program that holds it for its whole run. A holder removes the lock file
// when it lets go, so the file locked must still be the one at the name.
bool Lock(const Place& place, KeyFileHolding holding, int* lock_fd, std::string* error) {
  const double deadline = Now() + kWaitSeconds;
  long pause = 1;
  for (;;) {
    const int fd = OpenLock(place, error);
    if (fd < 0) return false;
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        *error = "The lock file " + Join(place.directory, LockName(place)) + " of the key file " +
                 place.file + " cannot be locked: " + Reason(errno) + ".";
        ::close(fd);
        return false;
      }
      const Holder holder = ReadHolder(fd);
      if (holder.whole_run && Alive(holder.process)) {
        *error = "The key file " + place.file + " is in use by " + HolderText(holder) +
                 ", which keeps it until it stops; stop it first, or give another key file.";
        ::close(fd);
        return false;
      }
      if (Now() >= deadline) {
        *error = "The key file " + place.file + " has been in use by " + HolderText(holder) +
                 " for " + std::to_string(kWaitSeconds) + " seconds; it was left as it is.";
        ::close(fd);
        return false;
      }
      Pause(pause);
      pause = pause < 50 ? pause * 2 : 50;
    }
    struct stat locked, named;
    if (fstat(fd, &locked) == 0 &&
        fstatat(place.directory_fd, LockName(place).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(locked, named)) {
      const std::string line = std::string(program_invocation_short_name) + " " +
                               std::to_string(getpid()) + " " +
                               (holding == KeyFileHolding::kWholeRun ? "run" : "command") + "\n";
      if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t put = pwrite(fd, line.data(), line.size(), 0);
      }
      *lock_fd = fd;
      return true;
    }
    ::close(fd);  // its holder removed it while this run waited: take the next one
  }
}

void Drop(Held* held) {
  if (held->lock_fd >= 0) unlinkat(held->place.directory_fd, LockName(held->place).c_str(), 0);
  Close(&held->lock_fd);
  Close(&held->place.directory_fd);
}

bool Take(const std::string& file, KeyFileHolding holding, bool create, Held* held, bool* missing,
          std::string* error) {
  if (!Walk(file, create, &held->place, missing, error)) return false;
  if (!Lock(held->place, holding, &held->lock_fd, error)) {
    Drop(held);
    return false;
  }
  // Only a holder writes the temporary file, so one found now was left by
  // a run that was killed while saving. Whatever it is (a link too) goes,
  // never what it leads to.
  unlinkat(held->place.directory_fd, SavingName(held->place).c_str(), 0);
  return true;
}

// The files this process holds, given up at exit if not before.
struct HeldFiles {
  std::vector<Held> list;
  ~HeldFiles() {
    for (Held& held : list) Drop(&held);
  }
};

HeldFiles& Holds() {
  static HeldFiles holds;
  return holds;
}

Held* Find(const std::string& file) {
  for (Held& held : Holds().list)
    if (held.place.file == file) return &held;
  return nullptr;
}

// What is at the key file's name, without following a link: false with a
// sentence for anything but a regular file of the user's; *exists false
// when nothing is there.
bool LookAtFile(const Place& place, const char* outcome, bool* exists, struct stat* status,
                std::string* error) {
  const std::string& file = place.file;
  *exists = false;
  if (fstatat(place.directory_fd, place.name.c_str(), status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    *error = "The key file " + file + " cannot be read: " + Reason(errno) + ".";
    return false;
  }
  *exists = true;
  if (S_ISLNK(status->st_mode)) {
    std::vector<char> target(static_cast<std::size_t>(status->st_size) + 2);
    const ssize_t length = readlinkat(place.directory_fd, place.name.c_str(), target.data(), target.size());
    const std::string to = length > 0 && static_cast<std::size_t>(length) < target.size()
                               ? " to " + std::string(target.data(), static_cast<std::size_t>(length))
                               : std::string();
    *error = "The key file " + file + " is a symbolic link" + to +
             "; a key file is never reached through a link" + outcome;
    return false;
  }
  if (!S_ISREG(status->st_mode)) {
    *error = "The key file " + file + " is " + KindOf(status->st_mode) +
             ", not a file that a virtual key is kept in" + outcome;
    return false;
  }
  if (status->st_uid != geteuid()) {
    *error = "The key file " + file + " is owned by " + User(status->st_uid) + ", not by " +
             Runner() + "; another user's file is never used as a key file" + outcome;
    return false;
  }
  return true;
}

bool Load(const Place& place, KeyModel* key, std::string* error) {
  const std::string& file = place.file;
  bool exists = false;
  struct stat named;
  if (!LookAtFile(place, ".", &exists, &named, error)) return false;
  if (!exists) return true;  // a new key: all zeros
  const int fd = keyurl_posix::AboveStandardStreams(openat(place.directory_fd, place.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) {
    *error = "The key file " + file + " cannot be read: " + Reason(errno) + ".";
    return false;
  }
  // The file opened is the one to read, whatever was at the name a moment ago.
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !SameFile(status, named) ||
      status.st_uid != geteuid()) {
    ::close(fd);
    *error = "The key file " + file + " changed while it was opened; it was not read.";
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
    std::memcpy(key->password, bytes.data() + KEY_MODEL_MEMORY + 1, KEY_MODEL_PASSWORD_LENGTH);
  }
  return true;
}

bool Save(const Place& place, const KeyModel& key, std::string* error) {
  const std::string& file = place.file;
  bool exists = false;
  struct stat named;
  if (!LookAtFile(place, "; the key was not saved.", &exists, &named, error)) return false;
  // The key's password is in it: a new file is the user's alone; one that
  // exists keeps who may read and write it, and nothing more.
  const mode_t mode = exists ? (named.st_mode & 0666) : 0600;

  const std::string saving = SavingName(place);
  auto fail = [&](int error_number) {
    unlinkat(place.directory_fd, saving.c_str(), 0);
    *error = "The key file " + file + " cannot be written: " + Reason(error_number) + ".";
    return false;
  };
  // The lock is held, so whatever has the temporary name is no save in
  // progress; O_EXCL makes a new file even if something came back.
  unlinkat(place.directory_fd, saving.c_str(), 0);
  const int fd = keyurl_posix::AboveStandardStreams(openat(place.directory_fd, saving.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd < 0) return fail(errno);
  std::vector<std::uint8_t> bytes(key.memory, key.memory + KEY_MODEL_MEMORY);
  bytes.push_back(key.type);
  bytes.insert(bytes.end(), key.password, key.password + KEY_MODEL_PASSWORD_LENGTH);
  const bool written = fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) &&
                       ::fsync(fd) == 0;
  const int write_errno = errno;
  if (::close(fd) != 0 || !written) return fail(written ? errno : write_errno);
  if (renameat(place.directory_fd, saving.c_str(), place.directory_fd, place.name.c_str()) != 0)
    return fail(errno);
  // The rename is on disk only once the directory is; a file system that
  // cannot sync a directory (EINVAL) has nothing more to give.
  if (::fsync(place.directory_fd) != 0 && errno != EINVAL) {
    *error = "The key file " + file + " was written but may not survive a crash: " +
             Reason(errno) + ".";
    return false;
  }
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

bool KeyFileHold(const std::string& file, KeyFileHolding holding, std::string* error) {
  if (Find(file) != nullptr) return true;
  Held held;
  bool missing = false;
  if (!Take(file, holding, true, &held, &missing, error)) return false;
  Holds().list.push_back(held);
  return true;
}

void KeyFileRelease(const std::string& file) {
  std::vector<Held>& list = Holds().list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->place.file != file) continue;
    Drop(&*it);
    list.erase(it);
    return;
  }
}

bool KeyFileLoad(const std::string& file, KeyModel* key, std::string* error) {
  if (const Held* held = Find(file)) return Load(held->place, key, error);
  // Saves rename a whole file over the old one, so a load alone needs no
  // lock: it reads a whole key, even one a gadget holds.
  Place place;
  bool missing = false;
  if (!Walk(file, false, &place, &missing, error)) return missing;
  const bool loaded = Load(place, key, error);
  Close(&place.directory_fd);
  return loaded;
}

bool KeyFileSave(const std::string& file, const KeyModel& key, std::string* error) {
  if (const Held* held = Find(file)) return Save(held->place, key, error);
  Held held;
  bool missing = false;
  if (!Take(file, KeyFileHolding::kCommand, true, &held, &missing, error)) return false;
  const bool saved = Save(held.place, key, error);
  Drop(&held);
  return saved;
}
