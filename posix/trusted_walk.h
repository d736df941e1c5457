// Reaching a directory one name at a time from /, so that nobody but root
// and the user asking can have put anything on the way: each directory is
// opened relative to the one before (never by a path looked up again),
// without following a link, and checked through the descriptor itself. What
// is done in the directory reached is then done relative to its descriptor,
// so nothing that changes along the path afterwards matters.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "posix/unique_fd.h"

namespace keyurl_posix {

// Owned by root or this uid.
bool OwnedByRootOr(const struct stat& status, uid_t user);
// Its group or other users may write it.
bool OthersMayWrite(const struct stat& status);
// Owned by root or the uid and nobody else may change a name in it: not
// writable by others, or (when sticky counts) sticky as /tmp is.
bool TrustedDirectory(const struct stat& status, uid_t user, bool sticky_counts);

struct WalkRules {
  uid_t user = 0;  // who besides root may own what is walked through
  // Each directory a name is looked up in (all but the last) is checked:
  // TrustedDirectory with sticky counting. Off: the caller checks them from
  // `above` once the walk is done.
  bool check_above = true;
  // A link owned by root or the user, in a directory already checked, is
  // followed (what it leads to is walked and checked in turn); any other
  // link stops the walk.
  bool follow_owned_links = true;
  // Missing directories are made, for the user alone (0700).
  bool create = false;
};

enum class WalkStop {
  kReached,
  kRootUnopenable,    // / itself (error)
  kAboveNotOwned,     // at, found: a directory on the way of another owner
  kAboveWritable,     // at, found: one others may write, not sticky
  kLink,              // at, found: a link that is not followed
  kLinkUnfollowable,  // at: a link too long, or one too many
  kMissing,           // at: not there, and not made
  kCannotMake,        // at, error
  kCannotReach,       // at, error: looked up or opened, and failed
  kNotDirectory,      // at, found
  kChanged,           // at: another directory than the one looked up was opened
};

struct WalkEnd {
  WalkStop stop = WalkStop::kReached;
  std::string at;         // reached: the directory as walked; else what stopped it
  struct stat found {};   // reached: the directory; else what is at `at` (see WalkStop)
  struct stat above {};   // reached: the directory it was opened from (/ itself for /)
  int error = 0;
  UniqueFd directory;     // reached: an O_PATH descriptor of the directory
};

// Walks to `absolute` (a path from /; "." and empty names are skipped, ".."
// goes up from what was walked). The directory reached is not checked: the
// caller has its own rule for the last one, from end->found.
void WalkToDirectory(const std::string& absolute, const WalkRules& rules, WalkEnd* end);

}  // namespace keyurl_posix
