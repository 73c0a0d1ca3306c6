#pragma once
// Memory for whole pictures. A block of 2 MiB or more is mapped on its own,
// aligned to 2 MiB, and its whole 2 MiB pages are offered to the kernel for
// transparent huge pages (the rest stays on small pages): a pass that walks
// a picture's columns touches a new row, so a new 4 KiB page, at every
// texel, and on huge pages those walks stop missing the translation caches.
// Such a block goes back to the system as soon as it is freed. Smaller
// blocks come from the heap. Callable from any thread.

#include <cstddef>
#include <new>

namespace media {

/// At least `bytes` of memory aligned to 64 bytes; throws std::bad_alloc
/// when there is none. Blocks from 2 MiB up read as zeros when they come.
void* allocatePixelMemory(std::size_t bytes);

/// Frees what allocatePixelMemory gave for the same `bytes`.
void freePixelMemory(void* memory, std::size_t bytes) noexcept;

/// For containers of pixel bytes: std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>.
template <class T> struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <class U> PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocatePixelMemory(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { freePixelMemory(p, n * sizeof(T)); }
    template <class U> bool operator==(const PixelAllocator<U>&) const noexcept { return true; }
};

} // namespace media
