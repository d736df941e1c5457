// Files, links and FIFOs planted by another user for the attack tests.
#include "tests/support/planted_files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

// fork keeps the change of identity in the child alone: supplementary groups go first, then the
// group, then the user, because once the user is dropped the process can no longer change its
// groups.
bool AsOtherUser(const std::function<bool()>& plant) {
  const pid_t child = fork();
  if (child == 0) {
    const bool done = setgroups(0, nullptr) == 0 &&
                      setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                      setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 && plant();
    // _exit skips the atexit handlers and stream flushes inherited from the test; a failed step or
    // a false plant exits with 1.
    _exit(done ? 0 : 1);
  }
  int status = 0;
  // True only when the child was forked, reaped and exited by itself with 0; a failed fork or a
  // signal gives false.
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode) {
  // O_EXCL fails on any existing path, a link included; the file starts at 0600 and gets its mode
  // through fchmod, which the umask does not affect.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool done = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                    fchmod(fd, mode) == 0;
  return close(fd) == 0 && done;
}

bool MakeDirectory(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
  // Made at 0700 and given its mode only after chown, so it never has its final permissions under
  // the wrong owner.
  return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), owner, group) == 0 &&
         chmod(path.c_str(), mode) == 0;
}

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat status;
  // lstat does not follow a final link, so a link is described as itself; a missing path gives the
  // default state.
  if (lstat(path.c_str(), &status) != 0) return state;
  state.exists = true;
  state.mode = status.st_mode;
  state.owner = status.st_uid;
  state.group = status.st_gid;
  if (S_ISREG(status.st_mode)) {
    state.content = ReadWholeFile(path);
  } else if (S_ISLNK(status.st_mode)) {
    std::error_code ignored;
    // A target that cannot be read leaves the content empty.
    state.content = std::filesystem::read_symlink(path, ignored).string();
  }
  return state;
}

std::string Describe(const FileState& state) {
  if (!state.exists) return "nothing";
  char text[96];
  std::snprintf(text, sizeof text, "mode %06o, owner %u:%u, %zu bytes of content",
                static_cast<unsigned>(state.mode), static_cast<unsigned>(state.owner),
                static_cast<unsigned>(state.group), state.content.size());
  return text;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives an empty list; sorting makes the result independent of
  // the filesystem's order.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string WholeKeyFile() {
  std::string key(2048, '\0');
  // Byte 328 holds the flag 1 and byte 329 the length 5 of "http:", which follows at 330; after
  // the 2048 bytes come one zero byte and the eight password bytes, 2057 in all.
  key.replace(320, 10, std::string("Kelmor6A\x01\x05", 10));
  key.replace(330, 5, "http:");
  return key + std::string(1, '\0') + "\x3A\x7C\x5E\x91\x3A\x7C\x5E\x91";
}
