// The key file's directory, reached through directories nobody but the user
// and root could have changed, and the sentences that refuse the others.
#include "programs/common/key_file_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posix/descriptors.h"
#include "posix/owners.h"
#include "posix/retry.h"
#include "posix/trusted_walk.h"

namespace keyurl_key_file {
namespace {

std::string Mode(mode_t mode) { return keyurl_posix::ModeText(mode); }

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

// Why the walk to the file's directory stopped, as a sentence.
std::string WalkSentence(const std::string& file, const keyurl_posix::WalkEnd& end) {
  using keyurl_posix::WalkStop;
  const std::string& here = end.at;
  switch (end.stop) {
    case WalkStop::kRootUnopenable:
      return "The key file " + file + " cannot be reached: / cannot be opened (" +
             Reason(end.error) + ").";
    case WalkStop::kAboveNotOwned:
      // A directory on the way: owned by root or the user, and writable by
      // others only when sticky, so nobody else can swap what lies below it.
      return "The key file " + file + " is reached through " + here + ", which is owned by " +
             User(end.found.st_uid) + ", not by " + Runner() +
             " or root; that user could put anything below it.";
    case WalkStop::kAboveWritable:
      return "The key file " + file + " is reached through " + here +
             ", which users other than its owner may write and which is not sticky (mode " +
             Mode(end.found.st_mode) + "); they could put anything below it.";
    case WalkStop::kLink:
      // A link of root's or the user's own in a directory checked above is
      // as safe as a directory there; the walk follows only those.
      return "The key file " + file + " is reached through the symbolic link " + here +
             ", which is owned by " + User(end.found.st_uid) + ", not by " + Runner() +
             " or root; it is not followed.";
    case WalkStop::kLinkUnfollowable:
      return "The key file " + file + " cannot be reached: the symbolic link " + here +
             " cannot be followed.";
    case WalkStop::kCannotMake:
      return "The key file " + file + " cannot be kept: the directory " + here +
             " cannot be made (" + Reason(end.error) + ").";
    case WalkStop::kNotDirectory:
      return "The key file " + file + " cannot be reached: " + here + " is " +
             KindOf(end.found.st_mode) + ", not a directory.";
    case WalkStop::kChanged:
      return "The key file " + file + " cannot be reached: " + here + " changed while it was opened.";
    case WalkStop::kMissing:
    case WalkStop::kCannotReach:
    case WalkStop::kReached:
      break;
  }
  return "The key file " + file + " cannot be reached: " + here + ": " + Reason(end.error) + ".";
}

// The directory the file is in: nobody else may add, remove or rename a
// name in it, sticky or not.
bool HomeIsTrusted(const std::string& file, const std::string& here, const struct stat& status,
                   std::string* error) {
  if (!keyurl_posix::OwnedByRootOr(status, geteuid())) {
    *error = "The key file " + file + " is in " + here + ", which is owned by " +
             User(status.st_uid) + ", not by " + Runner() +
             " or root; that user could replace the key file.";
    return false;
  }
  if (keyurl_posix::OthersMayWrite(status)) {
    *error = "The key file " + file + " is in " + here +
             ", which users other than its owner may write (mode " + Mode(status.st_mode) +
             "); they could replace the key file or put a link beside it.";
    return false;
  }
  return true;
}

}  // namespace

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

// "user NAME (uid N)"; the name is the number where the system has none.
std::string User(uid_t uid) {
  std::string name = std::to_string(uid);
  keyurl_posix::UserNameOf(uid, &name);
  return "user " + name + " (uid " + std::to_string(uid) + ")";
}

std::string Runner() { return "the user running this (uid " + std::to_string(geteuid()) + ")"; }

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ReachPlace(const std::string& file, bool create, Place* place, bool* missing,
                std::string* error) {
  *missing = false;
  place->file = file;
  std::string directory;
  if (!Split(file, &directory, &place->name, error)) return false;

  keyurl_posix::WalkRules rules;
  rules.user = geteuid();
  rules.create = create;
  keyurl_posix::WalkEnd end;
  keyurl_posix::WalkToDirectory(directory, rules, &end);
  if (end.stop == keyurl_posix::WalkStop::kMissing && !create) {
    *missing = true;
    return false;
  }
  if (end.stop != keyurl_posix::WalkStop::kReached) {
    *error = WalkSentence(file, end);
    return false;
  }
  place->directory = end.at;
  if (!HomeIsTrusted(file, end.at, end.found, error)) return false;
  // Read access, which syncing the directory needs; the same directory.
  const int walked = end.directory.get();
  place->directory_fd.Reset(keyurl_posix::AboveStandardStreams(keyurl_posix::RetryOnInterrupt(
      [walked] { return openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); })));
  struct stat opened;
  const bool same = place->directory_fd.valid() && fstat(place->directory_fd.get(), &opened) == 0 &&
                    SameFile(opened, end.found);
  const int open_errno = errno;
  if (!same) {
    *error = "The key file " + file + " cannot be kept: its directory " + end.at +
             " cannot be opened (" + Reason(open_errno) + ").";
    place->directory_fd.Reset();
    return false;
  }
  return true;
}

}  // namespace keyurl_key_file
