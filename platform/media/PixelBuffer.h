#pragma once
// An image in memory: one plane (BGRA, depth, matte, Bayer) or two planes
// (bi-planar Y'CbCr). Rows are padded: bytesPerRow is at least width times
// the pixel size, rounded up to the alignment, and camera buffers carry extra
// padding on top, so code must step rows by bytesPerRow, never by width.
//
// Reference counted through std::shared_ptr. The pixels are reachable only
// between lockBaseAddress and unlockBaseAddress: baseAddress() gives null
// while the buffer is not locked, as code that forgets the lock must fail
// visibly here rather than on a phone.

#include "platform/foundation/PropertyList.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/PixelMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace cv {
class Mat;
}

namespace media {

/// How a buffer's rows are laid out. The defaults are those of buffers made
/// by the application; camera buffers add `extraBytesPerRow`.
struct PixelBufferAttributes {
    std::size_t bytesPerRowAlignment = 64;
    std::size_t extraBytesPerRow = 0;
};

enum class LockFlags : std::uint32_t { readWrite = 0, readOnly = 1 };

class PixelBuffer {
public:
    /// A new buffer with zeroed pixels, or null when the size is not positive,
    /// a bi-planar format has an odd size, or the size is absurd.
    static std::shared_ptr<PixelBuffer> create(int width, int height, PixelFormat format,
                                               const PixelBufferAttributes& attributes = {});

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat pixelFormat() const { return format_; }

    bool isPlanar() const { return planes_.size() > 1; }
    /// 2 for bi-planar formats, 0 for non-planar ones (as the platform counts).
    std::size_t planeCount() const { return isPlanar() ? planes_.size() : 0; }
    int widthOfPlane(std::size_t plane) const;
    int heightOfPlane(std::size_t plane) const;
    std::size_t bytesPerRowOfPlane(std::size_t plane) const;
    /// Plane 0 for non-planar buffers.
    std::size_t bytesPerRow() const { return bytesPerRowOfPlane(0); }
    std::size_t dataSize() const { return storage_.size(); }

    /// Locks may nest; each lock needs its own unlock with the same flags.
    /// Returns false (and changes nothing) for an unlock without a lock.
    bool lockBaseAddress(LockFlags flags = LockFlags::readWrite);
    bool unlockBaseAddress(LockFlags flags = LockFlags::readWrite);
    bool isLocked() const { return lockCount_.load() > 0; }

    /// Null while unlocked. For planar buffers baseAddress() is plane 0.
    void* baseAddress();
    const void* baseAddress() const;
    void* baseAddressOfPlane(std::size_t plane);
    const void* baseAddressOfPlane(std::size_t plane) const;

    /// The plane as an OpenCV matrix over the buffer's memory (no copy), with
    /// the buffer's row stride; empty while unlocked. Types: CV_8UC1 (luma,
    /// matte), CV_8UC2 (CbCr), CV_8UC4 (BGRA), CV_16FC1 (half depth),
    /// CV_32FC1 (float depth), CV_16UC1 (Bayer), CV_16UC4 (linear RGBA).
    cv::Mat planeMat(std::size_t plane = 0);

    /// Attachments travel with the buffer (colour space name, orientation, ...).
    foundation::Dictionary& attachments() { return attachments_; }
    const foundation::Dictionary& attachments() const { return attachments_; }

    /// A deep copy with the same layout, attachments included.
    std::shared_ptr<PixelBuffer> copy() const;

private:
    friend class PixelBufferPool;
    struct Plane {
        int width = 0;
        int height = 0;
        std::size_t bytesPerRow = 0;
        std::size_t offset = 0;
    };
    PixelBuffer() = default;
    static std::unique_ptr<PixelBuffer> allocate(int width, int height, PixelFormat format,
                                                 const PixelBufferAttributes& attributes);

    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::bgra32;
    std::vector<Plane> planes_;
    std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> storage_;
    std::atomic<int> lockCount_{0};
    foundation::Dictionary attachments_;
};

using PixelBufferPtr = std::shared_ptr<PixelBuffer>;

/// Locks a buffer for the scope: `PixelBufferLock lock(*buffer, LockFlags::readOnly);`
class PixelBufferLock {
public:
    explicit PixelBufferLock(PixelBuffer& buffer, LockFlags flags = LockFlags::readWrite)
        : buffer_(buffer), flags_(flags) {
        buffer_.lockBaseAddress(flags_);
    }
    ~PixelBufferLock() { buffer_.unlockBaseAddress(flags_); }
    PixelBufferLock(const PixelBufferLock&) = delete;
    PixelBufferLock& operator=(const PixelBufferLock&) = delete;

private:
    PixelBuffer& buffer_;
    LockFlags flags_;
};

/// Recycles buffers of one size and format so a frame path allocates nothing
/// once it is warm. A buffer handed out returns to the pool when its last
/// reference goes. With an allocation threshold the pool refuses (null) when
/// that many buffers are out at once, as a camera does when its consumer
/// holds on to frames.
class PixelBufferPool {
public:
    PixelBufferPool(int width, int height, PixelFormat format, const PixelBufferAttributes& attributes = {},
                    std::size_t minimumBufferCount = 0, std::size_t allocationThreshold = 0);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    /// A buffer from the pool (its pixels are whatever they were; attachments
    /// cleared), or null at the threshold.
    std::shared_ptr<PixelBuffer> createPixelBuffer();

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat pixelFormat() const { return format_; }
    /// Buffers ever allocated by the pool (stays flat in a warm frame loop).
    std::size_t allocatedCount() const;
    /// Buffers handed out and not yet returned.
    std::size_t outstandingCount() const;
    /// Drops the idle buffers.
    void flush();

    struct Shared;

private:
    int width_;
    int height_;
    PixelFormat format_;
    PixelBufferAttributes attributes_;
    std::size_t threshold_;
    std::shared_ptr<Shared> shared_;
};

} // namespace media
