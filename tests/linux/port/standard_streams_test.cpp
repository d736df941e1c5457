// A process started with 0, 1 or 2 closed (a host program run with `2>&-`,
// a daemon that closed them): every descriptor keyurl opens on the key, its
// lock or a key file must land above 2, or what the process later writes to
// its standard error goes there. Each case runs in a child that closes the
// descriptor first, and reports what it saw through a pipe.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "programs/common/key_file.h"
#include "keymodel/key_model.h"
#include "platform/linux/hidraw_io.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/lock_file.h"
#include "platform/linux/small_file.h"
#include "posix/descriptors.h"
#include "tests/support/temp_tree.h"

namespace {

bool IsClosed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

int closed_in_child = -1;  // the descriptor the child closed

// Runs body in a child with `closed` closed; body answers "" when all went
// well, else what went wrong.
std::string WithClosed(int closed, const std::function<std::string()>& body) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  // The report's own ends must not sit on 0, 1 or 2 either.
  for (int& end : report) end = keyurl_posix::AboveStandardStreams(end);
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    close(closed);
    closed_in_child = closed;
    std::string answer = body();
    if (!IsClosed(closed) && answer.empty()) answer = "something took descriptor " + std::to_string(closed);
    if (!answer.empty() && write(report[1], answer.data(), answer.size()) < 0) _exit(2);
    _exit(0);
  }
  close(report[1]);
  std::string answer;
  char block[256];
  for (ssize_t got; (got = read(report[0], block, sizeof block)) > 0;) answer.append(block, got);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += " (the child did not end cleanly)";
  return answer;
}

std::string Above(const char* what, int fd) {
  if (fd < 0) return std::string(what) + " failed";
  return fd > 2 ? "" : std::string(what) + " gave descriptor " + std::to_string(fd);
}

struct Case {
  const char* name;
  std::function<std::string(const std::string& directory)> body;
};

const Case kCases[] = {
    {"the shared lock file",
     [](const std::string& directory) {
       keyurl_linux::SetLockDirectory(directory.c_str());
       keyurl_linux::LockFileOpen open;
       keyurl_linux::OpenLockFile("ex_sim", &open);
       return Above("the lock file", open.fd);
     }},
    {"a small file of the kernel's",
     [](const std::string&) {
       // /proc/self/syscall read by the process itself names the call in
       // progress, the read, and its first argument, the descriptor read.
       std::string text;
       if (!keyurl_linux::ReadSmallFile("/proc/self/syscall", &text)) return std::string("unread");
       const std::size_t space = text.find(' ');
       if (space == std::string::npos) return "unexpected: " + text;
       return Above("the reader", static_cast<int>(std::stol(text.substr(space + 1), nullptr, 16)));
     }},
    {"a kept duplicate of a node",
     [](const std::string& directory) {
       int fd = keyurl_posix::AboveStandardStreams(
           open((directory + "/node").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
       return Above("the duplicate", keyurl_linux::KernelHidrawIo().duplicate(fd));
     }},
    {"a key file held, loaded and saved",
     [](const std::string& directory) {
       const std::string file = directory + "/key";
       std::string error;
       KeyModel key;
       if (!KeyFileHold(file, KeyFileHolding::kCommand, &error)) return "hold: " + error;
       if (!KeyFileLoad(file, &key, &error)) return "load: " + error;
       key.memory[320] = 'K';
       if (!KeyFileSave(file, key, &error)) return "save: " + error;
       // The hold's lock is open until the release.
       const bool taken = !IsClosed(closed_in_child);
       KeyFileRelease(file);
       return taken ? std::string("the hold took it") : std::string();
     }},
};

TEST(StandardStreams, NothingKeyurlOpensLandsOnAClosedOne) {
  for (const Case& c : kCases) {
    for (int closed = 0; closed <= 2; ++closed) {
      TempTree tree;
      const std::string directory = tree.path();
      chmod(directory.c_str(), 0700);
      EXPECT_EQ(WithClosed(closed, [&] { return c.body(directory); }), "")
          << c.name << ", descriptor " << closed << " closed";
    }
  }
}

// What the commands do first: each of 0, 1 and 2 that is closed comes back
// as /dev/null, the others stay as they were.
TEST(StandardStreams, TheCommandsOpenDevNullOnEachClosedOne) {
  for (int closed = 0; closed <= 2; ++closed) {
    std::string answer = WithClosed(closed, [closed] {
      if (!keyurl_posix::OpenStandardStreams()) return std::string("refused");
      struct stat status;
      if (fstat(closed, &status) != 0) return std::string("still closed");
      if (!S_ISCHR(status.st_mode) || status.st_rdev != makedev(1, 3)) return std::string("not /dev/null");
      // Done again, it changes nothing: the lowest free number stays free.
      const int free_before = fcntl(0, F_DUPFD, 0);
      close(free_before);
      if (!keyurl_posix::OpenStandardStreams()) return std::string("refused the second time");
      const int free_after = fcntl(0, F_DUPFD, 0);
      close(free_after);
      if (free_after != free_before) return std::string("opened more");
      // The test's check that the number stays closed does not apply here.
      close(closed);
      return std::string();
    });
    EXPECT_EQ(answer, "") << "descriptor " << closed;
  }
  // And one that is not there at all is moved above 2.
  for (int closed = 0; closed <= 2; ++closed) {
    EXPECT_EQ(WithClosed(closed, [] {
                int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                int moved = keyurl_posix::AboveStandardStreams(fd);
                if (moved <= 2) return std::string("not moved");
                if ((fcntl(moved, F_GETFD) & FD_CLOEXEC) == 0) return std::string("inheritable");
                return std::string();
              }), "");
  }
}

}  // namespace
