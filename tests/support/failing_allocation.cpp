// The replaced global operator new and delete: a malloc and free pair that fails on cue, by
// place in one thread's sequence or by size, and keeps the largest request.
#include "tests/support/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

// g++ at -O3 sees a malloc and free pair inlined through these and wrongly reports it as
// mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// A thread is known by the address of its own copy of this; trivial, so taking it needs no
// initialisation on any thread, not even inside operator new.
thread_local char thread_marker = 0;
std::atomic<const char*> counted_thread{nullptr};
std::atomic<std::size_t> chosen{0};
std::atomic<std::size_t> counted{0};
std::atomic<bool> chosen_failed{false};

std::atomic<std::size_t> fail_from_size{0};
std::atomic<std::size_t> largest{0};

// Counts an allocation on the armed thread; whether it is the chosen one.
bool CountAndChoose() {
    if (counted_thread.load() != &thread_marker)
        return false;
    if (counted.fetch_add(1) + 1 != chosen.load())
        return false;
    chosen_failed = true;
    return true;
}

// Whether this allocation is the one that fails.
bool FailsNow(std::size_t size) {
    const std::size_t limit = fail_from_size.load();
    if (limit > 0 && size >= limit)
        return true;
    return CountAndChoose();
}

void* Allocate(std::size_t size) {
    if (FailsNow(size))
        throw std::bad_alloc();
    std::size_t seen = largest.load();
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
    if (void* memory = std::malloc(size > 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Every form, so that a sanitizer's own operators cannot step in for some of them.
void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void FailNthAllocationOnThisThread(std::size_t n) {
    counted_thread = nullptr;
    counted = 0;
    chosen_failed = false;
    chosen = n;
    counted_thread = &thread_marker;
}

bool CountedAllocationFails() {
    return CountAndChoose();
}

void StopCountingAllocations() {
    counted_thread = nullptr;
}

bool ChosenAllocationFailed() {
    return chosen_failed.load();
}

void FailAllocationsOfAtLeast(std::size_t size) {
    fail_from_size = size;
}

std::size_t LargestAllocation() {
    return largest.load();
}

void ResetLargestAllocation() {
    largest = 0;
}
