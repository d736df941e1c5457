// The descriptor with one owner, the retry after a signal, the flock wait
// (on real descriptors and real locks) and the rule a trusted directory keeps.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "posix/flock_wait.h"
#include "posix/retry.h"
#include "posix/trusted_walk.h"
#include "posix/unique_fd.h"
#include "tests/support/temp_tree.h"

namespace {

using keyurl_posix::FlockWait;
using keyurl_posix::FlockWaited;
using keyurl_posix::UniqueFd;
using keyurl_posix::WaitForFlock;
using Clock = std::chrono::steady_clock;

// F_GETFD fails for a number that is no open descriptor, so this asks whether the number is open
// without reading or changing anything on it; the tests open nothing in between, so a closed
// number cannot have been reused.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// O_CLOEXEC keeps the descriptor out of any program started while it is open.
int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Moving leaves the source empty, so only `moved` closes at the end of the block; the number being
// open inside the block and closed after it shows one close, made by the last owner.
TEST(UniqueFd, ClosesWhatItOwnsOnceAndOnlyThat) {
  int first = OpenNull();
  ASSERT_GE(first, 0);
  {
    UniqueFd owner(first);
    EXPECT_EQ(owner.get(), first);
    UniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(moved.get(), first);
    EXPECT_TRUE(IsOpen(first));
  }
  // Closed by the one owner it had at the end; the moved-from one closed
  // nothing (a second close would have failed or taken another's number).
  EXPECT_FALSE(IsOpen(first));
}

// Move-assigning into `holder` closes `a`, which it already owned, and Reset(c) closes `b` the
// same way; Release hands `c` back unclosed, so the Reset() with no argument after it has nothing
// to close.
TEST(UniqueFd, AssignmentAndResetCloseWhatWasHeldBefore) {
  int a = OpenNull();
  int b = OpenNull();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  UniqueFd holder(a);
  UniqueFd other(b);
  holder = std::move(other);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_TRUE(IsOpen(b));
  int c = OpenNull();
  // Any value a close could not leave behind works here; what is checked is that Reset hands errno
  // back exactly as it was set.
  errno = EPERM;
  holder.Reset(c);
  EXPECT_EQ(errno, EPERM) << "a caller's errno survives letting a descriptor go";
  EXPECT_FALSE(IsOpen(b));
  EXPECT_TRUE(IsOpen(c));
  const int released = holder.Release();
  EXPECT_EQ(released, c);
  holder.Reset();
  EXPECT_TRUE(IsOpen(c)) << "a released descriptor is the caller's to close";
  close(c);
}

// Close on an empty holder does nothing and returns 0; on a held descriptor it returns close's own
// result and leaves the holder empty.
TEST(UniqueFd, CloseSaysHowTheCloseWent) {
  UniqueFd empty;
  EXPECT_EQ(empty.Close(), 0);
  int fd = OpenNull();
  UniqueFd owner(fd);
  EXPECT_EQ(owner.Close(), 0);
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(IsOpen(fd));
  // A number that is no descriptor: the close's failure comes back.
  UniqueFd stale(fd);
  EXPECT_EQ(stale.Close(), -1);
  EXPECT_EQ(errno, EBADF);
}

// Each case scripts the callable: EINTR for the first `interruptions` calls, then `final_error` or
// a return of 7. For "interrupted twice, then succeeds", calls 1 and 2 return -1 with EINTR and
// call 3 returns 7, so 3 calls and result 7.
TEST(RetryOnInterrupt, RepeatsOnlyWhatASignalInterrupted) {
  struct Case {
    const char* name;
    int interruptions;  // EINTR this many times first
    int final_error;    // then this error (0: success)
    int calls;
    int result;
  };
  const Case cases[] = {
      {"succeeds at once", 0, 0, 1, 7},
      {"interrupted twice, then succeeds", 2, 0, 3, 7},
      {"fails for another reason", 0, EBADF, 1, -1},
      {"interrupted, then fails for another reason", 1, EACCES, 2, -1},
  };
  for (const Case& c : cases) {
    // Reset for every case, since the lambda captures it by reference.
    int calls = 0;
    const int result = keyurl_posix::RetryOnInterrupt([&] {
      ++calls;
      if (calls <= c.interruptions) {
        errno = EINTR;
        return -1;
      }
      if (c.final_error != 0) {
        errno = c.final_error;
        return -1;
      }
      return 7;
    });
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    // Only failures are checked: errno must hold the last call's error, not the EINTR of an
    // earlier try.
    if (c.final_error != 0) {
      EXPECT_EQ(errno, c.final_error) << c.name;
    }
  }
}

// Two open file descriptions of one file: flock treats them as two holders,
// as it does two processes.
struct TwoOpens {
  // Declared before the descriptors, so it is destroyed after them: members go in reverse order,
  // and both descriptors close before the tree is removed.
  TempTree tree;
  UniqueFd holder;
  UniqueFd waiter;
  TwoOpens() {
    tree.Write("lock", "");
    const std::string path = tree.path() + "/lock";
    // Two separate opens, not a dup: a dup would share one open file description and so one flock.
    holder.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    waiter.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
};

// The first call takes the lock for `holder` while it is free; `waiter` then cannot get it and
// must report kTimedOut no sooner than its 60 ms bound, and well before 2 s, which leaves room for
// a slow machine.
TEST(WaitForFlock, TakesAFreeLockAtOnceAndTimesOutOnAHeldOne) {
  TwoOpens opens;
  ASSERT_TRUE(opens.holder.valid() && opens.waiter.valid());
  FlockWait wait;
  wait.bound = std::chrono::milliseconds(200);
  EXPECT_EQ(WaitForFlock(opens.holder.get(), wait), FlockWaited::kLocked);

  wait.bound = std::chrono::milliseconds(60);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitForFlock(opens.waiter.get(), wait), FlockWaited::kTimedOut);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(60));
  EXPECT_LT(waited, std::chrono::seconds(2));
  // No bound left: one try, and no wait.
  wait.bound = std::chrono::milliseconds(-5);
  // `holder` still has the lock from the first call, so this single try fails.
  EXPECT_EQ(WaitForFlock(opens.waiter.get(), wait), FlockWaited::kTimedOut);
}

// Runs once with a 10 s bound and once with Clock::duration::max(), so both ways of waiting are
// tried. The thread unlocks after 50 ms; the 45 ms floor leaves a little slack between the
// thread's sleep and `start` being read.
TEST(WaitForFlock, GetsTheLockOnceItsHolderLetsGo) {
  for (const bool bounded : {true, false}) {
    TwoOpens opens;
    ASSERT_EQ(flock(opens.holder.get(), LOCK_EX), 0);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      flock(opens.holder.get(), LOCK_UN);
    });
    FlockWait wait;
    // Both branches are converted to Clock::duration so that the conditional has one type.
    wait.bound = bounded ? Clock::duration(std::chrono::seconds(10)) : Clock::duration::max();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(WaitForFlock(opens.waiter.get(), wait), FlockWaited::kLocked) << bounded;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45)) << bounded;
    release.join();
    // Had: the former holder cannot take it back.
    EXPECT_NE(flock(opens.holder.get(), LOCK_EX | LOCK_NB), 0) << bounded;
  }
}

// keep_waiting is asked while the lock is held, and a false answer ends the wait with kGaveUp.
// `++asked < 3` answers true twice and false on the third ask, so `asked` ends at 3; the 10 s
// bound is far off, so the result cannot be kTimedOut.
TEST(WaitForFlock, KeepWaitingIsAskedWhileTheLockIsHeldAndCanEndTheWait) {
  TwoOpens opens;
  ASSERT_EQ(flock(opens.holder.get(), LOCK_EX), 0);
  std::atomic<int> asked{0};
  FlockWait wait;
  wait.bound = std::chrono::seconds(10);
  wait.keep_waiting = [&] { return ++asked < 3; };
  EXPECT_EQ(WaitForFlock(opens.waiter.get(), wait), FlockWaited::kGaveUp);
  EXPECT_EQ(asked, 3);

  // A free lock is taken without asking.
  flock(opens.holder.get(), LOCK_UN);
  // The holder has unlocked, so the first try succeeds and keep_waiting is never asked.
  asked = 0;
  EXPECT_EQ(WaitForFlock(opens.waiter.get(), wait), FlockWaited::kLocked);
  EXPECT_EQ(asked, 0);
}

// -1 is never a descriptor. Both the bounded and the unbounded path must report kFailed with
// flock's EBADF instead of waiting. errno is cleared first, so EBADF can only come from this call.
TEST(WaitForFlock, FailsOnWhatIsNoLockableDescriptor) {
  FlockWait bounded;
  bounded.bound = std::chrono::seconds(1);
  FlockWait unbounded;
  unbounded.bound = Clock::duration::max();
  for (const FlockWait* wait : {&bounded, &unbounded}) {
    errno = 0;
    EXPECT_EQ(WaitForFlock(-1, *wait), FlockWaited::kFailed);
    EXPECT_EQ(errno, EBADF);
  }
}

// Each row gives the directory's owner, its permission bits, the user who walks, whether a sticky
// bit excuses write access by others, and the verdict. Root's 0775 fails because its group may
// write it. 01777 passes for user 1000 when sticky counts, but not for root when it does not. User
// 1000's 0755 directory fails for root.
TEST(TrustedDirectory, OwnerAndModeTable) {
  struct Case {
    uid_t owner;
    mode_t mode;
    uid_t user;
    bool sticky_counts;
    bool trusted;
  };
  const Case cases[] = {
      {0, 0755, 1000, true, true},       {1000, 0700, 1000, true, true},
      {4242, 0755, 1000, true, false}, {0, 0775, 1000, true, false},
      {0, 0757, 1000, true, false},      {0, 01777, 1000, true, true},
      {0, 01777, 0, false, false},       {0, 0755, 0, false, true},
      {1000, 0755, 0, false, false},
  };
  for (const Case& c : cases) {
    // Only st_uid and st_mode are filled in, and the rest stays zero; S_IFDIR makes the entry a
    // directory.
    struct stat status {};
    status.st_uid = c.owner;
    status.st_mode = S_IFDIR | c.mode;
    EXPECT_EQ(keyurl_posix::TrustedDirectory(status, c.user, c.sticky_counts), c.trusted)
        << "owner " << c.owner << " mode " << std::oct << c.mode << " user " << std::dec << c.user;
  }
}

}  // namespace
