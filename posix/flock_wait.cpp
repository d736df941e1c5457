// One flock wait for the key lock and the key file's lock.
#include "posix/flock_wait.h"

#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "posix/retry.h"

namespace keyurl_posix {
namespace {

// On EINTR nanosleep writes the unslept remainder back into pause, so the loop sleeps only what is
// left instead of starting the full length again.
void Pause(std::chrono::steady_clock::duration length) {
  // Splits the length into whole seconds and leftover nanoseconds; for example, 1.5 ms gives 0 s
  // and 1500000 ns.
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(length).count();
  timespec pause = {static_cast<time_t>(nanoseconds / 1000000000),
                    static_cast<long>(nanoseconds % 1000000000)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

FlockWaited WaitForFlock(int fd, const FlockWait& wait) {
  using Clock = std::chrono::steady_clock;
  const bool unbounded = wait.bound == Clock::duration::max();
  // With no bound and nothing to ask, nothing can end the wait early, so one blocking flock
  // replaces the polling loop.
  if (unbounded && !wait.keep_waiting) {
    return RetryOnInterrupt([fd] { return flock(fd, LOCK_EX); }) == 0 ? FlockWaited::kLocked
                                                                      : FlockWaited::kFailed;
  }
  const Clock::time_point start = Clock::now();
  // An unbounded wait gets a deadline of time_point::max(), so the timeout check below never fires
  // and only keep_waiting can end it.
  const Clock::time_point deadline = unbounded ? Clock::time_point::max() : start + wait.bound;
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (RetryOnInterrupt([fd] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
      return FlockWaited::kLocked;
    }
    // EWOULDBLOCK means another descriptor holds the lock; any other error is returned as kFailed
    // with errno still as flock left it.
    if (errno != EWOULDBLOCK) return FlockWaited::kFailed;
    if (wait.keep_waiting && !wait.keep_waiting()) return FlockWaited::kGaveUp;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return FlockWaited::kTimedOut;
    // The pause is cut to the time left, so the wait never sleeps past the bound.
    Pause(std::min<Clock::duration>(pause, deadline - now));
    // With the default limit, the pauses run 1, 2, 4, 8, 10, 10... ms.
    pause = std::min(pause * 2, wait.longest_pause);
  }
}

}  // namespace keyurl_posix
