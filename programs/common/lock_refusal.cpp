// The key lock's refusals as sentences, for the commands: the library itself
// only fails the write (its own message says so), so its words stay here.
#include "programs/common/lock_refusal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "posix/owners.h"

using keyurl_linux::LockFileOpen;
using keyurl_linux::LockRefusal;

namespace {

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
  // The mode is added only for regular files and directories. Every other kind gets just its kind
  // and owner.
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

std::string LockRefusalSentence(const LockFileOpen& open) {
  const std::string lock = "The key lock " + open.path;
  // Without a stat of what was found, or for kCannotOpen, the sentence can give only the system's
  // reason from open.error.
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
    // In this case the sentence names open.path as the directory, and found describes that
    // directory.
    case LockRefusal::kDirectoryNotRoots:
      return "The key lock's directory " + open.path + " is " + found + "; it must be a " +
             "directory of root's that no one else may write, so no lock in it is used.";
    // Without group read permission the sentence ends "only root may". Otherwise it adds a hint to
    // join the group, with the exact usermod command when both the group's and the effective
    // user's names are known.
    case LockRefusal::kNotInGroup: {
      std::string group_name;
      const std::string group = GroupName(open.found.st_gid, &group_name);
      const std::string you = UserName(geteuid());
      std::string sentence = lock + " is " + found + " and the " + group + "; you, " + you +
                             ", may not open it: ";
      if ((open.found.st_mode & S_IRGRP) == 0) return sentence + "only root may.";
      sentence += "only root and the members of that group may use the key.";
      std::string my_name;
      // This uses the effective uid, the same user the sentence calls "you".
      if (!group_name.empty() && keyurl_posix::UserNameOf(geteuid(), &my_name)) {
        sentence += " Join the group (as root: usermod -aG " + group_name + " " + my_name +
                    ") and log in again.";
      } else {
        sentence += " Join the group and log in again.";
      }
      return sentence;
    }
    // Any other refusal gets only the system's reason, as for kCannotOpen.
    default:
      return lock + " cannot be opened: " + std::strerror(open.error) + ".";
  }
}

// On success *problem is left as it was.
bool CheckKeyLock(const char* name, std::string* problem) {
  LockFileOpen open;
  if (keyurl_linux::TryLockFile(name, &open)) return true;
  *problem = LockRefusalSentence(open);
  return false;
}
