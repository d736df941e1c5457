// The walk to a directory, one openat at a time.
#include "posix/trusted_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "posix/descriptors.h"
#include "posix/retry.h"

namespace keyurl_posix {
namespace {

// As many as the kernel follows in one path.
constexpr int kMostLinks = 40;
// O_PATH gives only a handle for openat and fstat, O_DIRECTORY refuses anything but a directory,
// and O_NOFOLLOW refuses a link in the last place.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The same device and inode means the same file, whatever name reached it.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Join("/", "a") is "/a"; Join("/a", "b") is "/a/b".
std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Works on the text alone: Parent("/a/b") is "/a", and both Parent("/a") and Parent("/") are "/".
std::string Parent(const std::string& directory) {
  const std::size_t slash = directory.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : directory.substr(0, slash);
}

// Splits on '/', dropping empty parts and "."; "/a//./b/.." gives a, b, "..". Each ".." is kept so
// that the walk resolves it itself.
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

UniqueFd OpenDirectoryAt(int directory, const char* name) {
  return UniqueFd(AboveStandardStreams(
      RetryOnInterrupt([&] { return openat(directory, name, kDirectoryFlags); })));
}

// On failure errno is whatever the failing open or fstat left it.
bool OpenRoot(UniqueFd* current, struct stat* status, WalkEnd* end) {
  *current = OpenDirectoryAt(AT_FDCWD, "/");
  if (current->valid() && fstat(current->get(), status) == 0) return true;
  end->stop = WalkStop::kRootUnopenable;
  end->at = std::string(1, '/');  // not = "/": see below
  end->error = errno;
  return false;
}

void Stop(WalkEnd* end, WalkStop stop, const std::string& at, int error = 0) {
  end->stop = stop;
  end->at = at;
  end->error = error;
}

}  // namespace

bool OwnedByRootOr(const struct stat& status, uid_t user) {
  return status.st_uid == 0 || status.st_uid == user;
}

bool OthersMayWrite(const struct stat& status) {
  return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool TrustedDirectory(const struct stat& status, uid_t user, bool sticky_counts) {
  if (!OwnedByRootOr(status, user)) return false;
  return !OthersMayWrite(status) || (sticky_counts && (status.st_mode & S_ISVTX) != 0);
}

// Each name is stat'ed without following, then opened relative to the current directory and
// compared by inode, so a name swapped between the two calls stops the walk.
void WalkToDirectory(const std::string& absolute, const WalkRules& rules, WalkEnd* end) {
  *end = WalkEnd{};
  UniqueFd current;
  struct stat status;
  if (!OpenRoot(&current, &status, end)) return;
  struct stat above = status;
  std::string walked = "/";
  // A directory is checked as one on the way once a name in it is looked
  // up (not for ".."), before the name is.
  bool passed = false;
  std::deque<std::string> pending = Components(absolute);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    const bool up = part == "..";
    // A ".." is not a lookup that needs the directory checked. Any other name is checked only when
    // the directory has not passed yet.
    if (!up && !passed) {
      if (rules.check_above && !TrustedDirectory(status, rules.user, true)) {
        end->found = status;
        Stop(end, OwnedByRootOr(status, rules.user) ? WalkStop::kAboveWritable
                                                    : WalkStop::kAboveNotOwned, walked);
        return;
      }
      passed = true;
    }
    const std::string here = up ? Parent(walked) : Join(walked, part);
    struct stat named;
    // A ".." is not stat'ed by name; the directory opened for it is used as it is.
    bool have = up || fstatat(current.get(), part.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (!have && errno == ENOENT && rules.create) {
      // EEXIST means someone else made the directory meanwhile, so it is stat'ed again like any
      // found one.
      if (mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
        Stop(end, WalkStop::kCannotMake, here, errno);
        return;
      }
      have = fstatat(current.get(), part.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!have) {
      Stop(end, errno == ENOENT ? WalkStop::kMissing : WalkStop::kCannotReach, here, errno);
      return;
    }
    if (!up && S_ISLNK(named.st_mode)) {
      end->found = named;
      // A link is followed only when the rules allow it and root or the user owns the link itself.
      if (!rules.follow_owned_links || !OwnedByRootOr(named, rules.user)) {
        Stop(end, WalkStop::kLink, here);
        return;
      }
      // Two bytes over st_size, so a result that fills the buffer shows the link grew since the
      // fstatat. For example, st_size 5 gives 7 bytes, and a length of 7 is refused below.
      std::vector<char> target(static_cast<std::size_t>(named.st_size) + 2);
      const ssize_t length = readlinkat(current.get(), part.c_str(), target.data(), target.size());
      // links counts over the whole walk, so the 41st link stops it.
      if (++links > kMostLinks || length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        Stop(end, WalkStop::kLinkUnfollowable, here);
        return;
      }
      const std::string to(target.data(), static_cast<std::size_t>(length));
      std::deque<std::string> more = Components(to);
      // The target's parts go before the rest of the path. A relative target resolves from the
      // directory that holds the link, and walked stays as it is.
      pending.insert(pending.begin(), more.begin(), more.end());
      // An absolute target starts again at "/", with the root checked anew before its first
      // lookup.
      if (to[0] == '/') {
        if (!OpenRoot(&current, &status, end)) return;
        above = status;
        // Not = "/": GCC 12 at -O3 warns (-Wrestrict) on that assignment.
        walked = std::string(1, '/');
        passed = false;
      }
      continue;
    }
    if (!up && !S_ISDIR(named.st_mode)) {
      end->found = named;
      Stop(end, WalkStop::kNotDirectory, here);
      return;
    }
    UniqueFd next = OpenDirectoryAt(current.get(), part.c_str());
    if (!next.valid()) {
      Stop(end, WalkStop::kCannotReach, here, errno);
      return;
    }
    struct stat opened;
    if (fstat(next.get(), &opened) != 0) {
      Stop(end, WalkStop::kCannotReach, here, errno);
      return;
    }
    // A ".." has no earlier stat to compare with, so only named lookups are checked against a
    // swap.
    if (!up && !SameFile(opened, named)) {
      Stop(end, WalkStop::kChanged, here);
      return;
    }
    above = status;
    status = opened;
    current = std::move(next);
    walked = here;
    // The new directory must pass the check before any name in it is looked up.
    passed = false;
  }
  // above is the status of the directory the last step came from, or of the root itself when no
  // step was taken.
  end->at = walked;
  end->found = status;
  end->above = above;
  end->directory = std::move(current);
}

}  // namespace keyurl_posix
