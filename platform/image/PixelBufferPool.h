#pragma once
// Pixel memory kept for reuse. Fresh memory costs the kernel a page fault for
// every 4 KB the decoder first writes, which for a screen-sized picture is a
// good part of the decode; a buffer given back by a picture dropped from view
// is already mapped. Holds at most `capacity` bytes of free buffers.
//
// Thread-safe: buffers are taken on any thread and come back from wherever
// their last user lets go. A pool must outlive every picture decoded into it,
// so it is made once for the program's life.

#include <cstddef>
#include <memory>

namespace cv {
class MatAllocator;
}

namespace image {

class PixelBufferPool {
public:
    explicit PixelBufferPool(std::size_t capacity);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    /// Bytes held free for reuse now.
    std::size_t freeBytes() const;
    /// Buffers handed out that were reused rather than newly allocated.
    std::size_t reuseCount() const;

    /// What the decoders allocate through.
    cv::MatAllocator* allocator() const;

private:
    class Allocator;
    std::unique_ptr<Allocator> allocator_;
};

} // namespace image
