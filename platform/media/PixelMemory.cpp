#include "platform/media/PixelMemory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace media {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;
constexpr std::size_t smallPage = 4096;
constexpr std::size_t heapAlignment = 64;

std::size_t roundUp(std::size_t v, std::size_t to) {
    return (v + to - 1) / to * to;
}

bool mapsOnItsOwn(std::size_t bytes) {
#if defined(__linux__)
    return bytes >= hugePage;
#else
    (void)bytes;
    return false;
#endif
}

} // namespace

void* allocatePixelMemory(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
#if defined(__linux__)
    if (mapsOnItsOwn(bytes)) {
        if (bytes > std::size_t(-1) - 2 * hugePage) throw std::bad_alloc();
        const std::size_t size = roundUp(bytes, smallPage);
        // Mapped one huge page longer, then trimmed to an aligned start.
        void* mapped =
            mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = roundUp(start, hugePage);
        if (aligned > start) munmap(mapped, aligned - start);
        const std::size_t tail = hugePage - (aligned - start);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
        // Only the whole huge pages: the rest stays on small pages, so that
        // a block is never backed by much more than its size. Only advice:
        // where the kernel has no huge pages the block works as it is.
        madvise(reinterpret_cast<void*>(aligned), bytes / hugePage * hugePage, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
    void* p = std::aligned_alloc(heapAlignment, roundUp(bytes, heapAlignment));
    if (!p) throw std::bad_alloc();
    return p;
}

void freePixelMemory(void* memory, std::size_t bytes) noexcept {
    if (!memory) return;
    if (bytes == 0) bytes = 1;
#if defined(__linux__)
    if (mapsOnItsOwn(bytes)) {
        munmap(memory, roundUp(bytes, smallPage));
        return;
    }
#endif
    std::free(memory);
}

} // namespace media
