/*
 * Replaces the program's global operator new and delete with versions built on malloc and free,
 * and tallies the requests and their bytes while a flag is on. start() clears both tallies before
 * raising the flag, and they stay readable after stop(). Frees are not subtracted, and direct
 * malloc calls are not seen.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> count{0};
std::atomic<std::size_t> total{0};
} // namespace

namespace allocation_counter {
void start() {
    count = 0;
    total = 0;
    counting = true;
}
void stop() {
    counting = false;
}
std::size_t allocations() {
    return count.load();
}
std::size_t bytes() {
    return total.load();
}
} // namespace allocation_counter

void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        count.fetch_add(1, std::memory_order_relaxed);
        total.fetch_add(size, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like a failure, so an empty request asks for one
    // byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // Goes through the single-object form, so an array is counted once.
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
