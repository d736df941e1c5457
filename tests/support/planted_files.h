// Files planted by another local user, and what a file is before and after
// a command, to tell whether the command touched it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The other user: an id no account has.
constexpr uid_t kOtherUser = 4242;

// Runs `plant` in a child process as kOtherUser (its group, no others);
// true when it returned true. The test must be root.
bool AsOtherUser(const std::function<bool()>& plant);

// A new file with exactly `mode` (umask aside); false when it was there.
bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode);

// A directory with exactly `mode`, owned by `owner` and `group`.
bool MakeDirectory(const std::string& path, mode_t mode, uid_t owner = 0, gid_t group = 0);

// What is at a path, never followed: its type and mode bits, owner, and the
// content of a regular file or the target of a link. A FIFO or a device is
// never opened.
struct FileState {
  bool exists = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string content;
  bool operator==(const FileState&) const = default;
};
FileState StateOf(const std::string& path);
std::string Describe(const FileState& state);

std::string ReadWholeFile(const std::string& path);
std::vector<std::string> EntriesOf(const std::string& directory);

// A whole key file holding a record of "http:", type 0 and the library's
// password.
std::string WholeKeyFile();
