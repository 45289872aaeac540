// Memory running out on cue: the test program's global operator new and delete, replaced, so that
// a chosen allocation fails.
#pragma once

#include <cstddef>

// What the hook sees: every form of the global operator new and delete (plain, array, nothrow,
// sized), that is every allocation of C++ code, the C++ runtime's inside the program included;
// and what a library hands it through CountedAllocationFails. It does not see other memory taken
// with malloc (the C library's own) nor Windows' heap, from which WinINet allocates. A failed
// allocation throws std::bad_alloc, or gives null from the nothrow forms, as memory running out
// would.

// ---- One allocation, by its place in a thread's sequence --------------------------------------

// From now on, allocations made on the calling thread are counted from 1 and the `n`th fails;
// those after it succeed again. Other threads are not counted. One thread at a time.
void FailNthAllocationOnThisThread(std::size_t n);
// For a library that takes its allocator from the program (libcurl does): counts one of its
// allocations in the same sequence, and says whether it is the one to fail.
bool CountedAllocationFails();
// Counting ends, on whichever thread it was armed.
void StopCountingAllocations();
// Whether the chosen allocation has failed since the last arming.
bool ChosenAllocationFailed();

// ---- Allocations by size, on every thread -------------------------------------------------------

// Every allocation of at least `size` bytes fails from now on, on every thread; 0 ends this.
void FailAllocationsOfAtLeast(std::size_t size);
// The largest single allocation since the last reset, on any thread.
std::size_t LargestAllocation();
void ResetLargestAllocation();
