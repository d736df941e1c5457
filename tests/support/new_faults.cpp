// The global operator new and delete of a sweep program, replaced so that the
// C++ allocations of the code under test are fault points too (kinds "new"
// and "new[]"), remembered like the C heap's blocks until deleted (see
// heap_faults.h). Outside a run they are plain malloc and free. Every form is
// replaced, the aligned and sized ones too, so that no block is taken by one
// allocator and given back to another, whatever the C++ library calls.
//
// AddressSanitizer's runtime defines these operators as well; the program's
// own definitions take their place, and the blocks still come from the
// runtime's malloc, so its checks of the heap go on.
#include <cstddef>
#include <new>

#include "tests/support/heap_faults.h"

namespace {

// No new-handler is ever set in a sweep program, so there is none to ask
// before throwing.
void* TakeOrThrow(std::size_t size, std::size_t alignment, const char* what) {
  void* block = heap_faults::Allocate(size == 0 ? 1 : size, alignment, what);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* TakeOrNull(std::size_t size, std::size_t alignment, const char* what) noexcept {
  return heap_faults::Allocate(size == 0 ? 1 : size, alignment, what);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) { return TakeOrThrow(size, kPlain, "new"); }
void* operator new[](std::size_t size) { return TakeOrThrow(size, kPlain, "new[]"); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return TakeOrNull(size, kPlain, "new");
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return TakeOrNull(size, kPlain, "new[]");
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return TakeOrThrow(size, static_cast<std::size_t>(alignment), "new");
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return TakeOrThrow(size, static_cast<std::size_t>(alignment), "new[]");
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return TakeOrNull(size, static_cast<std::size_t>(alignment), "new");
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return TakeOrNull(size, static_cast<std::size_t>(alignment), "new[]");
}

void operator delete(void* block) noexcept { heap_faults::Release(block); }
void operator delete[](void* block) noexcept { heap_faults::Release(block); }
void operator delete(void* block, std::size_t) noexcept { heap_faults::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { heap_faults::Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { heap_faults::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { heap_faults::Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { heap_faults::Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { heap_faults::Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  heap_faults::Release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  heap_faults::Release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  heap_faults::Release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  heap_faults::Release(block);
}
