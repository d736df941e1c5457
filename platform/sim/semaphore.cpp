// Named semaphores: created on first use, gone with their last handle.
// Waiters queue in arrival order, so a test can force who gets the count.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sim/machine.h"

using namespace sim_machine;

namespace {

// Called with the machine's mutex held, when the calling thread's wait took
// a count.
void Taken(const std::string& name, Semaphore& sem) {
  sem.holders.insert(std::this_thread::get_id());
  ++M().lock_tallies[name].taken;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCSTR lpName) {
  std::lock_guard<std::mutex> lock(M().mutex);
  const std::string name = lpName == nullptr ? "" : lpName;
  Log("CreateSemaphoreA", name,
      {static_cast<unsigned long long>(lInitialCount), static_cast<unsigned long long>(lMaximumCount),
       lpSemaphoreAttributes == nullptr ? 0u : 1u});
  if (Injected("CreateSemaphoreA", ERROR_ACCESS_DENIED)) return nullptr;
  if (M().semaphore_create_fails) {
    last_error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto it = M().semaphores.find(name);
  if (it == M().semaphores.end()) {
    M().semaphores[name] = Semaphore{lInitialCount, lMaximumCount, 1, {}, {}, {}};
    last_error = 0;
  } else {
    ++it->second.handles;
    last_error = ERROR_ALREADY_EXISTS;
  }
  const std::uintptr_t id = NewId();
  M().objects[id] = Object{Kind::kSemaphore, nullptr, name, {}};
  return reinterpret_cast<HANDLE>(id);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(M().mutex);
  Object* object = Find(hHandle, Kind::kSemaphore);
  Log("WaitForSingleObject", object == nullptr ? "?" : object->semaphore, {dwMilliseconds});
  if (Injected("WaitForSingleObject", ERROR_INVALID_HANDLE)) return WAIT_FAILED;
  if (object == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  const std::string name = object->semaphore;
  Semaphore& sem = M().semaphores[name];
  if (sem.count > 0 && sem.waiters.empty()) {
    --sem.count;
    Taken(name, sem);
    return WAIT_OBJECT_0;
  }
  if (dwMilliseconds == INFINITE && M().waits_must_not_block) {
    ++M().blocked_waits;
    last_error = ERROR_POSSIBLE_DEADLOCK;
    return WAIT_FAILED;
  }
  const unsigned long ticket = ++M().last_ticket;
  sem.waiters.push_back(ticket);
  // The map's elements stay where they are; Reset is not called during a wait.
  auto granted = [&] { return sem.granted.count(ticket) != 0; };
  if (dwMilliseconds == INFINITE) {
    M().semaphore_changed.wait(lock, granted);
  } else if (!M().semaphore_changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                                             granted)) {
    sem.waiters.erase(std::find(sem.waiters.begin(), sem.waiters.end(), ticket));
    return WAIT_TIMEOUT;
  }
  sem.granted.erase(ticket);
  Taken(name, sem);
  return WAIT_OBJECT_0;
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Object* object = Find(hSemaphore, Kind::kSemaphore);
  Log("ReleaseSemaphore", object == nullptr ? "?" : object->semaphore,
      {static_cast<unsigned long long>(lReleaseCount)});
  if (Injected("ReleaseSemaphore", ERROR_TOO_MANY_POSTS)) return FALSE;
  if (object == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  Semaphore& sem = M().semaphores[object->semaphore];
  if (lReleaseCount <= 0 || sem.count + lReleaseCount > sem.maximum) {
    last_error = ERROR_TOO_MANY_POSTS;
    return FALSE;
  }
  if (lpPreviousCount != nullptr) *lpPreviousCount = sem.count;
  // Windows lets any thread release; the count goes back from the releaser
  // when it holds one, else from whichever thread took one first.
  for (LONG k = 0; k < lReleaseCount && !sem.holders.empty(); ++k) {
    auto held = sem.holders.find(std::this_thread::get_id());
    sem.holders.erase(held != sem.holders.end() ? held : sem.holders.begin());
  }
  ++M().lock_tallies[object->semaphore].released;
  for (LONG k = 0; k < lReleaseCount; ++k) {
    if (sem.waiters.empty()) {
      ++sem.count;
    } else {
      sem.granted.insert(sem.waiters.front());
      sem.waiters.pop_front();
    }
  }
  M().semaphore_changed.notify_all();
  return TRUE;
}

}  // extern "C"
