// Waiting for an exclusive flock that someone else may hold. flock(2) itself
// waits without end or not at all; a wait with a bound polls, with pauses
// that grow so a short hold costs little and a long one little CPU.
#pragma once

#include <chrono>
#include <functional>

namespace keyurl_posix {

enum class FlockWaited {
  kLocked,    // the lock is this descriptor's
  kTimedOut,  // still held by another when the time ran out
  kGaveUp,    // keep_waiting said no
  kFailed,    // flock failed for another reason than another holder (errno set)
};

struct FlockWait {
  std::chrono::steady_clock::duration bound;             // how long at most; max(): no bound
  std::chrono::milliseconds longest_pause{10};           // the pauses grow from 1 ms to this
  // Asked each time the lock was found held, before any pause: false ends
  // the wait (kGaveUp). Empty: wait for any holder.
  std::function<bool()> keep_waiting;
};

// Takes LOCK_EX on fd. A wait without bound and without keep_waiting is one
// blocking flock.
FlockWaited WaitForFlock(int fd, const FlockWait& wait);

}  // namespace keyurl_posix
