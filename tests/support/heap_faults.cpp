// Heap allocations made to fail in turn, for the fault sweeps.
#include "tests/support/heap_faults.h"

#include <stdlib.h>

#include <cerrno>
#include <cstddef>

extern "C" {
// The __real_ names reach the C library's own functions, and the __wrap_ ones take the place of
// every call to them, as the --wrap link option arranges; C linkage keeps these names unmangled so
// the linker can match them.
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
void* __wrap_malloc(std::size_t size);
void* __wrap_calloc(std::size_t count, std::size_t size);
void* __wrap_realloc(void* block, std::size_t size);
void __wrap_free(void* block);
}

namespace {

// A fixed table, so that the wrappers never allocate themselves. The library
// holds a handful of blocks at a time.
constexpr int kMostLive = 256;
// All this state is per thread, so allocations made on any other thread are never fault points and
// are never remembered.
thread_local bool tracking = false;
thread_local void* live[kMostLive];
thread_local int live_count = 0;
thread_local int untracked = 0;  // blocks the table had no room for
thread_local int paused = 0;

bool Counting() { return tracking && paused == 0; }

// A block past the table's room is only counted, so Stop still reports it as left but cannot free
// it.
void Remember(void* block) {
  if (live_count < kMostLive)
    live[live_count++] = block;
  else
    ++untracked;
}

// Order in the table does not matter: the found entry is overwritten by the last one. A block the
// table never held (taken before Start, while paused, or past its room) returns false and changes
// nothing.
bool Forget(void* block) {
  for (int i = 0; i < live_count; ++i) {
    if (live[i] != block) continue;
    live[i] = live[--live_count];
    return true;
  }
  return false;
}

bool (*fault_point)(const char* what) = nullptr;

// A failing allocation sets errno to ENOMEM, as a real heap failure does, for callers that test
// errno.
bool FailHere(const char* what) {
  if (!Counting()) return false;
  if (fault_point == nullptr || !fault_point(what)) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

namespace heap_faults {

void SetFaultPoint(bool (*point)(const char* what)) { fault_point = point; }

void Start() {
  live_count = 0;
  untracked = 0;
  tracking = true;
}

void Pause() { ++paused; }

void Resume() { --paused; }

void* Allocate(std::size_t size, std::size_t alignment, const char* what) {
  if (FailHere(what)) return nullptr;
  void* block = nullptr;
  // Up to max_align_t, malloc's own alignment suffices; a larger one, say 64, goes to
  // posix_memalign, whose blocks free also takes back.
  if (alignment <= alignof(std::max_align_t)) {
    block = __real_malloc(size);
  } else if (posix_memalign(&block, alignment, size) != 0) {
    block = nullptr;
  }
  if (Counting() && block != nullptr) Remember(block);
  return block;
}

// Going through __wrap_free drops the block from the table before it is freed.
void Release(void* block) { __wrap_free(block); }

// The remembered blocks are freed here with the real free, so one leak is not counted again by the
// next run; untracked blocks are counted but stay allocated.
int Stop() {
  tracking = false;
  const int left = live_count + untracked;
  for (int i = 0; i < live_count; ++i) __real_free(live[i]);
  live_count = 0;
  untracked = 0;
  return left;
}

}  // namespace heap_faults

extern "C" {

void* __wrap_malloc(std::size_t size) {
  if (FailHere("malloc")) return nullptr;
  void* block = __real_malloc(size);
  if (Counting() && block != nullptr) Remember(block);
  return block;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (FailHere("calloc")) return nullptr;
  void* block = __real_calloc(count, size);
  if (Counting() && block != nullptr) Remember(block);
  return block;
}

void* __wrap_realloc(void* block, std::size_t size) {
  if (FailHere("realloc")) return nullptr;
  void* moved = __real_realloc(block, size);
  // A failed realloc leaves the old block in place and remembered; on success the old address is
  // dropped even when tracking is off, and the new one is remembered only while counting.
  if (moved != nullptr) {
    if (block != nullptr) Forget(block);
    if (Counting()) Remember(moved);
  }
  return moved;
}

void __wrap_free(void* block) {
  if (block != nullptr) Forget(block);
  __real_free(block);
}

}  // extern "C"
