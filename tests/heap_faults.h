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
// "realloc"; true makes it fail. It must not allocate from the C heap.
// nullptr (the start): none fails.
void SetFaultPoint(bool (*fault_point)(const char* what));
// Stops tracking; returns the number of blocks allocated while tracking that
// are still not freed (they are freed now, so that one leak is counted once).
int Stop();

}  // namespace heap_faults
