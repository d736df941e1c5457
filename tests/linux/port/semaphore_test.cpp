// "ex_sim" across processes: a file lock that the kernel frees when its
// holder dies. Every wait here is bounded, so a broken lock fails the test
// instead of hanging it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/winapi.h"
#include "programs/common/lock_refusal.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr DWORD kBound = 5000;  // ms: far beyond any honest wait here

class NamedLock : public testing::Test {
 protected:
  void SetUp() override { keyurl_linux::SetLockDirectory(tree.path().c_str()); }
  void TearDown() override { keyurl_linux::SetLockDirectory(nullptr); }

  static HANDLE Create() { return CreateSemaphoreA(nullptr, 1, 1, "ex_sim"); }

  TempTree tree;
};

bool WaitForExit(pid_t child, int* status) {
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(child, status, WNOHANG) == child) return true;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, status, 0);
  return false;
}

TEST_F(NamedLock, HolderKilledWithSigkillLeavesTheLockFree) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    HANDLE lock = Create();
    if (lock == nullptr || WaitForSingleObject(lock, kBound) != WAIT_OBJECT_0) _exit(1);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();  // holds the lock until killed
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the holder never took the lock";
  close(ready[0]);

  HANDLE lock = Create();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Held elsewhere: a short wait times out.
  EXPECT_EQ(WaitForSingleObject(lock, 100), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(WaitForExit(holder, &status));
  ASSERT_TRUE(WIFSIGNALED(status));
  // A zero timeout: the lock must be free at once, not after some wait.
  EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseSemaphore(lock, 1, nullptr));
  EXPECT_TRUE(CloseHandle(lock));
}

TEST_F(NamedLock, TwoProcessesNeverHoldItAtOnce) {
  // Shared between the processes: how many are inside now, the most ever
  // seen inside, and the rounds done.
  auto* shared = static_cast<std::atomic<int>*>(mmap(nullptr, 3 * sizeof(std::atomic<int>),
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  new (&shared[0]) std::atomic<int>(0);
  new (&shared[1]) std::atomic<int>(0);
  new (&shared[2]) std::atomic<int>(0);
  constexpr int kProcesses = 3;
  constexpr int kRounds = 40;
  pid_t children[kProcesses];
  for (int n = 0; n < kProcesses; ++n) {
    pid_t& child = children[n];
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The writers wait without a time limit, so the first process does
      // too; the others poll with a timeout. The parent bounds them all.
      DWORD timeout = n == 0 ? INFINITE : kBound;
      for (int round = 0; round < kRounds; ++round) {
        HANDLE lock = Create();  // a handle per take, as the writers do
        if (lock == nullptr || WaitForSingleObject(lock, timeout) != WAIT_OBJECT_0) _exit(1);
        int inside = ++shared[0];
        int most = shared[1].load();
        while (inside > most && !shared[1].compare_exchange_weak(most, inside)) {
        }
        usleep(500);  // long enough for another process to barge in
        --shared[0];
        ++shared[2];
        if (!ReleaseSemaphore(lock, 1, nullptr) || !CloseHandle(lock)) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_TRUE(WaitForExit(child, &status)) << "a process hung on the lock";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(shared[2].load(), kProcesses * kRounds);
  EXPECT_EQ(shared[1].load(), 1) << "two processes held the lock at once";
  munmap(shared, 3 * sizeof(std::atomic<int>));
}

TEST_F(NamedLock, SecondHandleInOneProcessWaitsToo) {
  HANDLE first = Create();
  HANDLE second = Create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(WaitForSingleObject(first, kBound), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  // The same handle again: a semaphore of count 1 does not let it in twice.
  EXPECT_EQ(WaitForSingleObject(first, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread releaser([&] {
    usleep(50000);
    ReleaseSemaphore(first, 1, nullptr);
  });
  EXPECT_EQ(WaitForSingleObject(second, kBound), WAIT_OBJECT_0);
  releaser.join();
  // Released once already: a second release is above the maximum count.
  EXPECT_FALSE(ReleaseSemaphore(first, 1, nullptr));
  EXPECT_TRUE(ReleaseSemaphore(second, 1, nullptr));
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
}

TEST_F(NamedLock, FileIsOpenToEveryUserWhateverTheUmask) {
  mode_t old = umask(077);
  HANDLE lock = Create();
  umask(old);
  ASSERT_NE(lock, nullptr);
  struct stat status;
  ASSERT_EQ(stat((tree.path() + "/ex_sim.lock").c_str(), &status), 0);
  // Readable by all, for the flock; writable by its maker alone.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  CloseHandle(lock);
}

// Every user must come to the same lock file: the directory follows from
// the directories themselves, and a per-user one is never taken.
TEST(LockDirectory, FirstSharedDirectoryWhoeverAsks) {
  TempTree tree;
  const std::string root = tree.path();
  tree.MakeDirectory("private");
  chmod((root + "/private").c_str(), 0755);
  tree.MakeDirectory("world");  // world-writable but not sticky
  chmod((root + "/world").c_str(), 0777);
  tree.MakeDirectory("shared");
  chmod((root + "/shared").c_str(), 01777);
  tree.MakeDirectory("shared2");
  chmod((root + "/shared2").c_str(), 01777);
  const std::string missing = root + "/missing";
  struct Case {
    std::vector<std::string> candidates;
    std::string chosen;
  };
  const Case cases[] = {
      {{missing, root + "/shared", root + "/shared2"}, root + "/shared"},
      {{root + "/private", root + "/world", root + "/shared2"}, root + "/shared2"},
      // No shared directory: the first that is one, the same for everyone.
      {{missing, root + "/private", root + "/world"}, root + "/private"},
      // Nothing there: the first, so the failure names the usual place.
      {{missing, root + "/missing2"}, missing},
  };
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string old = saved != nullptr ? saved : "";
  setenv("XDG_RUNTIME_DIR", (root + "/shared2").c_str(), 1);
  for (const Case& c : cases) {
    EXPECT_EQ(keyurl_linux::ChooseLockDirectory(c.candidates), c.chosen) << c.candidates[0];
  }
  if (saved != nullptr) setenv("XDG_RUNTIME_DIR", old.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(NamedLock, NoLockFileIsReportedWithItsPathAndReason) {
  keyurl_linux::SetLockDirectory((tree.path() + "/missing").c_str());
  std::string problem;
  EXPECT_FALSE(CheckKeyLock("ex_sim", &problem));
  EXPECT_EQ(problem, "The key lock " + tree.path() + "/missing/ex_sim.lock cannot be opened: " +
                         std::strerror(ENOENT) + ".");
  EXPECT_EQ(Create(), nullptr);
  keyurl_linux::SetLockDirectory(tree.path().c_str());
  EXPECT_TRUE(CheckKeyLock("ex_sim", &problem));
  HANDLE lock = Create();
  EXPECT_NE(lock, nullptr);
  CloseHandle(lock);
}

// A link where the lock file belongs is refused, even to a file that would
// serve as one: whoever made the link chooses what is opened (and, for root,
// what a created file would be).
TEST_F(NamedLock, LinkAtTheLockFileIsNeverFollowed) {
  tree.Write("elsewhere", "");
  ASSERT_EQ(chmod((tree.path() + "/elsewhere").c_str(), 0666), 0);
  ASSERT_EQ(symlink("elsewhere", (tree.path() + "/ex_sim.lock").c_str()), 0);
  ASSERT_EQ(symlink("missing", (tree.path() + "/other.lock").c_str()), 0);
  std::string problem;
  EXPECT_FALSE(CheckKeyLock("ex_sim", &problem));
  EXPECT_EQ(Create(), nullptr);
  EXPECT_EQ(CreateSemaphoreA(nullptr, 1, 1, "other"), nullptr);
  struct stat status;
  EXPECT_NE(lstat((tree.path() + "/missing").c_str(), &status), 0) << "the link's target was made";
  ASSERT_EQ(lstat((tree.path() + "/ex_sim.lock").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST_F(NamedLock, NamesStayInsideTheDirectory) {
  EXPECT_EQ(keyurl_linux::LockFilePath("../etc/passwd"), tree.path() + "/_._etc_passwd.lock");
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "ex_sim"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
