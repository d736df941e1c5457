// Holding a key file: the lock file beside it, who holds it, how long others
// wait for it, and the files this process holds until it lets them go.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "posix/descriptors.h"
#include "posix/flock_wait.h"
#include "posix/retry.h"
#include "programs/common/key_file.h"
#include "programs/common/key_file_place.h"

namespace keyurl_key_file {
namespace {

using keyurl_posix::UniqueFd;

// A keyurl-virtual command holds the file for milliseconds; many of them
// queue well within this.
constexpr int kWaitSeconds = 20;

struct Held {
  Place place;
  UniqueFd lock_fd;
};

std::string LockName(const Place& place) { return place.name + kLockSuffix; }
std::string SavingName(const Place& place) { return place.name + kSavingSuffix; }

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

// Opens the lock file beside the key without following a link or waiting
// on a FIFO, and accepts only a regular file of the user's.
UniqueFd OpenLock(const Place& place, std::string* error) {
  const std::string name = LockName(place);
  const std::string path = Join(place.directory, name);
  struct stat status;
  if (fstatat(place.directory_fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(status.st_mode)) {
    *error = "The lock file " + path + " of the key file " + place.file + " is " +
             KindOf(status.st_mode) + ", not a lock file; it was left as it is.";
    return UniqueFd();
  }
  UniqueFd fd(keyurl_posix::AboveStandardStreams(keyurl_posix::RetryOnInterrupt([&] {
    return openat(place.directory_fd.get(), name.c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  })));
  if (!fd.valid()) {
    *error = "The lock file " + path + " of the key file " + place.file +
             (errno == ELOOP ? std::string(" is a symbolic link, not a lock file; it was left as it is.")
                             : " cannot be opened: " + Reason(errno) + ".");
    return fd;
  }
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = "The lock file " + path + " of the key file " + place.file + " is not a lock file.";
    return UniqueFd();
  }
  if (status.st_uid != geteuid()) {
    *error = "The lock file " + path + " of the key file " + place.file + " is owned by " +
             User(status.st_uid) + ", not by " + Runner() + "; it is not used.";
    return UniqueFd();
  }
  return fd;
}

// Locks the lock file, waiting for a command that holds it, not for a
// program that holds it for its whole run. A holder removes the lock file
// when it lets go, so the file locked must still be the one at the name.
bool Lock(const Place& place, KeyFileHolding holding, UniqueFd* lock_fd, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  for (;;) {
    UniqueFd fd = OpenLock(place, error);
    if (!fd.valid()) return false;
    Holder holder;
    bool whole_run = false;
    keyurl_posix::FlockWait wait;
    wait.bound = deadline - std::chrono::steady_clock::now();
    wait.longest_pause = std::chrono::milliseconds(50);
    wait.keep_waiting = [&] {
      holder = ReadHolder(fd.get());
      whole_run = holder.whole_run && Alive(holder.process);
      return !whole_run;
    };
    switch (keyurl_posix::WaitForFlock(fd.get(), wait)) {
      case keyurl_posix::FlockWaited::kLocked:
        break;
      case keyurl_posix::FlockWaited::kFailed:
        *error = "The lock file " + Join(place.directory, LockName(place)) + " of the key file " +
                 place.file + " cannot be locked: " + Reason(errno) + ".";
        return false;
      case keyurl_posix::FlockWaited::kGaveUp:
        *error = "The key file " + place.file + " is in use by " + HolderText(holder) +
                 ", which keeps it until it stops; stop it first, or give another key file.";
        return false;
      case keyurl_posix::FlockWaited::kTimedOut:
        *error = "The key file " + place.file + " has been in use by " + HolderText(holder) +
                 " for " + std::to_string(kWaitSeconds) + " seconds; it was left as it is.";
        return false;
    }
    struct stat locked, named;
    if (fstat(fd.get(), &locked) == 0 &&
        fstatat(place.directory_fd.get(), LockName(place).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(locked, named)) {
      const std::string line = std::string(program_invocation_short_name) + " " +
                               std::to_string(getpid()) + " " +
                               (holding == KeyFileHolding::kWholeRun ? "run" : "command") + "\n";
      if (ftruncate(fd.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t put = pwrite(fd.get(), line.data(), line.size(), 0);
      }
      *lock_fd = std::move(fd);
      return true;
    }
    // Its holder removed it while this run waited: take the next one.
  }
}

void Drop(Held* held) {
  if (held->lock_fd.valid()) unlinkat(held->place.directory_fd.get(), LockName(held->place).c_str(), 0);
  held->lock_fd.Reset();
  held->place.directory_fd.Reset();
}

bool Take(const std::string& file, KeyFileHolding holding, Held* held, std::string* error) {
  bool missing = false;
  if (!ReachPlace(file, true, &held->place, &missing, error)) return false;
  if (!Lock(held->place, holding, &held->lock_fd, error)) {
    Drop(held);
    return false;
  }
  // Only a holder writes the temporary file, so one found now was left by
  // a run that was killed while saving. Whatever it is (a link too) goes,
  // never what it leads to.
  unlinkat(held->place.directory_fd.get(), SavingName(held->place).c_str(), 0);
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

}  // namespace

const Place* HeldPlace(const std::string& file) {
  for (const Held& held : Holds().list)
    if (held.place.file == file) return &held.place;
  return nullptr;
}

}  // namespace keyurl_key_file

using namespace keyurl_key_file;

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
  if (HeldPlace(file) != nullptr) return true;
  Held held;
  if (!Take(file, holding, &held, error)) return false;
  Holds().list.push_back(std::move(held));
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

namespace keyurl_key_file {

bool HoldForSave(const std::string& file, const std::function<bool(const Place&)>& save,
                 std::string* error) {
  Held held;
  if (!Take(file, KeyFileHolding::kCommand, &held, error)) return false;
  const bool saved = save(held.place);
  Drop(&held);
  return saved;
}

}  // namespace keyurl_key_file
