// The C heap as the library sees it in the sweep tests: the program is linked
// with --wrap for malloc, calloc, realloc and free, so every allocation that
// the library's objects make passes through here. While tracking is on (on
// this thread), each allocation is one fault point (see SetFaultPoint), and
// each block handed out is remembered until freed.
#pragma once

#include <cstddef>

namespace heap_faults {

// Starts tracking on this thread with no block remembered.
void Start();
// Who decides whether an allocation fails: called with "malloc", "calloc" or
// "realloc" (or the kind given to Allocate); true makes it fail. It must not
// allocate, from the C heap or through operator new.
// nullptr (the start): none fails.
void SetFaultPoint(bool (*fault_point)(const char* what));
// Stops tracking; returns the number of blocks allocated while tracking that
// are still not freed (they are freed now, so that one leak is counted once).
int Stop();

// While paused (on this thread), allocations are neither fault points nor
// remembered: for test code that stands in for the kernel or a device, whose
// memory is not the library's. Pauses nest.
void Pause();
void Resume();

// A block of the C heap taken past the --wrap, under the same fault points
// and into the same table as the wrapped allocations: for a program that
// also replaces operator new. what names the fault point's kind; alignment
// beyond malloc's is honoured. nullptr when the fault point (or the heap)
// fails.
void* Allocate(std::size_t size, std::size_t alignment, const char* what);
// Gives back a block from Allocate or from the wrapped allocations.
void Release(void* block);

}  // namespace heap_faults
