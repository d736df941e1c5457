// Which file a named lock comes to, and opening it safely.
//
// An installed keyurl has its lock in /run/keyurl, made at boot (tmpfiles.d)
// as root's, readable by the group that may use the key: only that group can
// open it, and so only that group can hold every key user up. The directory
// and the file are taken only when they are root's and no one else may write
// them. Without that directory (a build that is not installed) the lock is in
// a shared directory, where any local user can make or hold the file; every
// process, whoever runs it, must come to the same file there, so the
// directory is chosen by what the candidates are, never by who asks: a
// per-user directory (XDG_RUNTIME_DIR) would give each user a lock of their
// own, and a directory that only some systems have (/run/lock is missing in an
// initramfs, many containers and cron's minimal setups) would leave the
// others with no lock and so with no write.
//
// Whatever another user left at a lock's path, opening it must neither block
// (a FIFO would hold open() until a writer came) nor follow a link, and what
// was opened must be a regular file: a lock that cannot be had fails the
// write at once, it never hangs it and never lets it go ahead unlocked.
#include "platform/linux/lock_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "posix/descriptors.h"
#include "posix/owners.h"

namespace keyurl_linux {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kSharedMode = 0644;
constexpr const char* kInstalledParent = "/run";
constexpr const char* kInstalledName = "keyurl";
constexpr const char* kInstalledDirectory = "/run/keyurl";

std::mutex& DirectoryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& DirectoryOverride() {
  static std::string directory;
  return directory;
}

// Lock names become file names: anything but letters, digits, '-', '_' and
// '.' is replaced, so no name reaches outside the directory.
std::string FileName(const char* name) {
  std::string file;
  for (const char* c = name; *c != '\0'; ++c) {
    bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                 (*c >= '0' && *c <= '9') || *c == '-' || *c == '_' || (*c == '.' && c != name);
    file += plain ? *c : '_';
  }
  return file + ".lock";
}

int OpenAt(int directory, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(directory, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return keyurl_posix::AboveStandardStreams(fd);
}

bool RootsAlone(const struct stat& status) {
  return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What is at the path an open refused, for the sentence; keeps errno.
void NoteFound(int directory, const char* name, LockFileOpen* open) {
  int error = errno;
  open->have_found = fstatat(directory, name, &open->found, AT_SYMLINK_NOFOLLOW) == 0;
  errno = error;
}

void Refuse(LockFileOpen* open, LockRefusal refusal, int fd) {
  if (fd >= 0) close(fd);
  open->refusal = refusal;
}

// In a shared directory: made by whichever process comes first, mode 0644 so
// that every user's programs can open it and no one but its maker can write
// it (filling the directory's file system). A flock needs no write access, so
// a lock file of another user serves when every user may read it.
void OpenShared(const std::string& path, LockFileOpen* open) {
  open->path = path;
  open->existed = true;
  // The file is there but for the first take on a machine: opened as it is
  // first, which costs one call where creating it first would cost two.
  int fd = OpenAt(AT_FDCWD, path.c_str(), kOpenFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = OpenAt(AT_FDCWD, path.c_str(), kOpenFlags | O_CREAT | O_EXCL, kSharedMode);
    if (fd >= 0) {
      open->existed = false;
      // Every user's programs must be able to open it: the umask is not asked.
      fchmod(fd, kSharedMode);
    } else if (errno == EEXIST) {
      fd = OpenAt(AT_FDCWD, path.c_str(), kOpenFlags);  // another process made it in between
    }
  }
  if (fd < 0) {
    open->error = errno;
    NoteFound(AT_FDCWD, path.c_str(), open);
    if (open->have_found && !S_ISREG(open->found.st_mode)) {
      Refuse(open, LockRefusal::kNotRegular, -1);
    } else if (open->error == EACCES && open->have_found &&
               (open->found.st_mode & S_IROTH) == 0) {
      Refuse(open, LockRefusal::kNotShared, -1);
    } else {
      Refuse(open, LockRefusal::kCannotOpen, -1);
    }
    return;
  }
  if (fstat(fd, &open->found) != 0) {
    open->error = errno;
    Refuse(open, LockRefusal::kCannotOpen, fd);
    return;
  }
  open->have_found = true;
  if (!S_ISREG(open->found.st_mode)) {
    Refuse(open, LockRefusal::kNotRegular, fd);
  } else if ((open->found.st_mode & S_IROTH) == 0) {
    // Root could open it, the others cannot: not one lock for everyone.
    Refuse(open, LockRefusal::kNotShared, fd);
  } else {
    open->fd = fd;
  }
}

enum class Installed { kOpened, kAbsent, kRefused };

Installed OpenInstalled(const std::string& file, LockFileOpen* open) {
  // Every string is made before the first descriptor is open.
  open->path = std::string(kInstalledDirectory) + "/" + file;
  std::string directory_path = kInstalledDirectory;
  std::string parent_path = kInstalledParent;
  // Only a directory that is not there means no installed lock. Any other
  // failure (no descriptor to spare, say) fails the write: going on with the
  // shared file would serialise this process on another lock than every
  // other key user's.
  int parent = OpenAt(AT_FDCWD, kInstalledParent, kDirectoryFlags);
  if (parent < 0) {
    if (errno == ENOENT) return Installed::kAbsent;
    open->error = errno;
    open->path.swap(parent_path);
    Refuse(open, LockRefusal::kCannotOpen, -1);
    return Installed::kRefused;
  }
  int directory = OpenAt(parent, kInstalledName, kDirectoryFlags);
  if (directory < 0) {
    if (errno == ENOENT) {
      close(parent);
      return Installed::kAbsent;
    }
    open->error = errno;
    // Something else at that name (a file, a link) is named in the
    // sentence; a failure of the open itself is said as it is.
    const bool not_a_directory = errno == ENOTDIR || errno == ELOOP;
    if (not_a_directory) NoteFound(parent, kInstalledName, open);
    close(parent);
    open->path.swap(directory_path);
    Refuse(open, open->have_found ? LockRefusal::kDirectoryNotRoots : LockRefusal::kCannotOpen, -1);
    return Installed::kRefused;
  }
  struct stat parent_status;
  bool parent_known = fstat(parent, &parent_status) == 0;
  close(parent);
  if (!parent_known || !RootsAlone(parent_status)) {
    open->have_found = parent_known;
    open->found = parent_status;
    open->path.swap(parent_path);
    Refuse(open, LockRefusal::kDirectoryNotRoots, directory);
    return Installed::kRefused;
  }
  open->have_found = fstat(directory, &open->found) == 0;
  if (!open->have_found || !RootsAlone(open->found)) {
    open->path.swap(directory_path);
    Refuse(open, LockRefusal::kDirectoryNotRoots, directory);
    return Installed::kRefused;
  }
  open->have_found = false;
  int fd = OpenAt(directory, file.c_str(), kOpenFlags);
  if (fd < 0) {
    open->error = errno;
    if (open->error == ENOENT) {
      // No installed lock of this name: such a lock lives where it would
      // without the installed directory.
      close(directory);
      return Installed::kAbsent;
    }
    NoteFound(directory, file.c_str(), open);
    close(directory);
    if (open->have_found && !S_ISREG(open->found.st_mode)) {
      Refuse(open, LockRefusal::kNotRegular, -1);
    } else if (open->error == EACCES && open->have_found) {
      Refuse(open, LockRefusal::kNotInGroup, -1);
    } else {
      Refuse(open, LockRefusal::kCannotOpen, -1);
    }
    return Installed::kRefused;
  }
  close(directory);
  open->have_found = fstat(fd, &open->found) == 0;
  if (!open->have_found) {
    open->error = errno;
    Refuse(open, LockRefusal::kCannotOpen, fd);
  } else if (!S_ISREG(open->found.st_mode)) {
    Refuse(open, LockRefusal::kNotRegular, fd);
  } else if (!RootsAlone(open->found)) {
    Refuse(open, LockRefusal::kNotRoots, fd);
  } else {
    open->fd = fd;
    return Installed::kOpened;
  }
  return Installed::kRefused;
}

std::string Number(unsigned long value) { return std::to_string(value); }

// "user alice (uid 1000)", or "uid 4242" for an id without a name.
std::string UserName(uid_t uid) {
  std::string id = "uid " + Number(uid);
  std::string name;
  if (!keyurl_posix::UserNameOf(uid, &name)) return id;
  return "user " + name + " (" + id + ")";
}

// "group plugdev (gid 46)", or "group of gid 4243".
std::string GroupName(gid_t gid, std::string* name) {
  if (!keyurl_posix::GroupNameOf(gid, name)) return "group of gid " + Number(gid);
  return "group " + *name + " (gid " + Number(gid) + ")";
}

// "a FIFO owned by uid 4242", "a regular file of mode 0600 owned by user root (uid 0)".
std::string Found(const struct stat& status) {
  const mode_t type = status.st_mode & S_IFMT;
  std::string what = type == S_IFREG    ? "a regular file"
                     : type == S_IFDIR  ? "a directory"
                     : type == S_IFLNK  ? "a symbolic link"
                     : type == S_IFIFO  ? "a FIFO"
                     : type == S_IFSOCK ? "a socket"
                     : type == S_IFCHR  ? "a character device"
                     : type == S_IFBLK  ? "a block device"
                                        : "a file of unknown type";
  if (type == S_IFREG || type == S_IFDIR) what += " of mode " + keyurl_posix::ModeText(status.st_mode);
  return what + " owned by " + UserName(status.st_uid);
}

}  // namespace

void SetLockDirectory(const char* directory) {
  std::lock_guard<std::mutex> guard(DirectoryMutex());
  DirectoryOverride() = directory != nullptr ? directory : "";
}

std::string ChooseLockDirectory(const std::vector<std::string>& candidates) {
  std::string first_directory;
  for (const std::string& candidate : candidates) {
    struct stat status;
    if (stat(candidate.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if ((status.st_mode & S_IWOTH) != 0 && (status.st_mode & S_ISVTX) != 0) return candidate;
    if (first_directory.empty()) first_directory = candidate;
  }
  if (!first_directory.empty()) return first_directory;
  return candidates.empty() ? std::string() : candidates.front();
}

std::string LockFilePath(const char* name) {
  std::string directory;
  {
    std::lock_guard<std::mutex> guard(DirectoryMutex());
    directory = DirectoryOverride();
  }
  if (directory.empty()) directory = ChooseLockDirectory({"/run/lock", "/dev/shm", "/tmp"});
  return directory + "/" + FileName(name);
}

void OpenLockFile(const char* name, LockFileOpen* open) {
  *open = LockFileOpen{};
  std::string directory;
  {
    std::lock_guard<std::mutex> guard(DirectoryMutex());
    directory = DirectoryOverride();
  }
  if (directory.empty()) {
    if (OpenInstalled(FileName(name), open) != Installed::kAbsent) return;
    *open = LockFileOpen{};
  }
  OpenShared(LockFilePath(name), open);
}

std::string LockRefusalSentence(const LockFileOpen& open) {
  const std::string lock = "The key lock " + open.path;
  if (!open.have_found || open.refusal == LockRefusal::kCannotOpen) {
    return lock + " cannot be opened: " + std::strerror(open.error) + ".";
  }
  const std::string found = Found(open.found);
  switch (open.refusal) {
    case LockRefusal::kNotRegular:
      return lock + " is " + found + ", not a regular file; it is not used. Its owner or root " +
             "can remove it.";
    case LockRefusal::kNotShared:
      return lock + " is " + found + ", which not every user may open; it is not used. Its " +
             "owner or root can remove it.";
    case LockRefusal::kNotRoots:
      return lock + " is " + found + "; an installed key lock must be root's and writable by " +
             "no one else, so it is not used.";
    case LockRefusal::kDirectoryNotRoots:
      return "The key lock's directory " + open.path + " is " + found + "; it must be a " +
             "directory of root's that no one else may write, so no lock in it is used.";
    case LockRefusal::kNotInGroup: {
      std::string group_name;
      const std::string group = GroupName(open.found.st_gid, &group_name);
      const std::string you = UserName(geteuid());
      std::string sentence = lock + " is " + found + " and the " + group + "; you, " + you +
                             ", may not open it: ";
      if ((open.found.st_mode & S_IRGRP) == 0) return sentence + "only root may.";
      sentence += "only root and the members of that group may use the key.";
      std::string my_name;
      if (!group_name.empty() && keyurl_posix::UserNameOf(geteuid(), &my_name)) {
        sentence += " Join the group (as root: usermod -aG " + group_name + " " + my_name +
                    ") and log in again.";
      } else {
        sentence += " Join the group and log in again.";
      }
      return sentence;
    }
    default:
      return lock + " cannot be opened: " + std::strerror(open.error) + ".";
  }
}

bool CheckLock(const char* name, std::string* problem) {
  LockFileOpen open;
  OpenLockFile(name, &open);
  if (open.fd >= 0) {
    close(open.fd);
    return true;
  }
  *problem = LockRefusalSentence(open);
  return false;
}

}  // namespace keyurl_linux
