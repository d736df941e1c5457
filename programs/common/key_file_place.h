// Where a key file is: its directory reached and checked, and the hold on it
// (the lock file beside it), shared by the hold and by the load and save.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "posix/unique_fd.h"

namespace keyurl_key_file {

constexpr const char* kLockSuffix = ".lock";
constexpr const char* kSavingSuffix = ".saving";

// The key file's place: its directory, opened once and checked, and the
// file's name in it. Everything after the walk is relative to the
// directory, so nothing that changes along the path afterwards matters.
struct Place {
  std::string file;                    // as given, for sentences
  std::string directory;               // the directory as walked, for sentences
  std::string name;
  keyurl_posix::UniqueFd directory_fd;  // O_RDONLY, to be synced after a rename
};

// Opens the directory the file is in, one name at a time from /, never
// through a link that another user owns, checking each directory on the way
// and making those that are missing when `create` (0700). False with
// *missing set, and no sentence, when a directory is missing and not made.
bool ReachPlace(const std::string& file, bool create, Place* place, bool* missing,
                std::string* error);

// The place of a file this process holds; nullptr when it holds none.
const Place* HeldPlace(const std::string& file);

// Holds the file for save(place) alone, as one command does; false with a
// sentence when it cannot be held, else what save returned.
bool HoldForSave(const std::string& file, const std::function<bool(const Place&)>& save,
                 std::string* error);

// For sentences.
std::string Reason(int error_number);
std::string KindOf(mode_t mode);
std::string User(uid_t uid);
std::string Runner();
std::string Join(const std::string& directory, const std::string& name);
bool SameFile(const struct stat& a, const struct stat& b);

}  // namespace keyurl_key_file
