/*
 * Lays out the planes of an image in one zeroed block and gives out their addresses only while a
 * lock count is above zero. allocate() fixes the geometry, from which addresses, matrix views and
 * copies follow. The pool lends buffers as shared pointers whose deleter brings them back for
 * reuse. Its lists and counts sit in a separate shared state behind a mutex, so a buffer may
 * outlive the pool it came from.
 */
#include "platform/media/PixelBuffer.h"

#include <opencv2/core.hpp>

#include <cstring>

namespace media {

namespace {
std::size_t alignUp(std::size_t v, std::size_t a) {
    // Works for any multiple, not just powers of two: 100 aligned to 64 gives 163 / 64 * 64 = 128.
    // Testing for 0 and 1 first avoids a division by zero.
    return a <= 1 ? v : (v + a - 1) / a * a;
}

// The type's pixel size must agree with the bytes per pixel used in allocate(), or planeMat()
// would misread the rows. Chroma is interleaved in pairs, hence two channels.
int cvTypeOf(PixelFormat f, std::size_t plane) {
    switch (f) {
    case PixelFormat::yuv420BiPlanarVideoRange:
    case PixelFormat::yuv420BiPlanarFullRange:
        return plane == 0 ? CV_8UC1 : CV_8UC2;
    case PixelFormat::bgra32:
        return CV_8UC4;
    case PixelFormat::depthFloat16:
    case PixelFormat::disparityFloat16:
        return CV_16FC1;
    case PixelFormat::depthFloat32:
    case PixelFormat::disparityFloat32:
        return CV_32FC1;
    case PixelFormat::oneComponent8:
        return CV_8UC1;
    case PixelFormat::bayer16RGGB:
    case PixelFormat::bayer16GRBG:
    case PixelFormat::bayer16GBRG:
    case PixelFormat::bayer16BGGR:
        return CV_16UC1;
    case PixelFormat::linearRGBA16:
        return CV_16UC4;
    }
    return CV_8UC1;
}
} // namespace

std::unique_ptr<PixelBuffer> PixelBuffer::allocate(int width, int height, PixelFormat format,
                                                   const PixelBufferAttributes& attributes) {
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536) return nullptr;
    // Chroma has half the width and height, so an odd size would leave a column or row without it.
    if (isBiPlanarYCbCr(format) && (width % 2 || height % 2)) return nullptr;
    std::unique_ptr<PixelBuffer> b(new PixelBuffer);
    b->width_ = width;
    b->height_ = height;
    b->format_ = format;
    // A format that reports no planes still gets plane 0.
    std::size_t planes = std::max<std::size_t>(1, planeCountOf(format));
    std::size_t offset = 0;
    for (std::size_t p = 0; p < planes; ++p) {
        Plane plane;
        plane.width = p == 0 ? width : width / 2;
        plane.height = p == 0 ? height : height / 2;
        // Extra bytes are added before aligning: 100 pixels of 4 bytes plus 16 extra make 416,
        // which an alignment of 64 raises to 448.
        plane.bytesPerRow =
            alignUp(std::size_t(plane.width) * bytesPerPixelOf(format, p) + attributes.extraBytesPerRow,
                    attributes.bytesPerRowAlignment);
        plane.offset = offset;
        // Each plane starts at a multiple of 64 from the start of the block; after the loop
        // `offset` is the total size.
        offset = alignUp(offset + plane.bytesPerRow * std::size_t(plane.height), 64);
        b->planes_.push_back(plane);
    }
    b->storage_.assign(offset, 0);
    return b;
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height, PixelFormat format,
                                                 const PixelBufferAttributes& attributes) {
    return std::shared_ptr<PixelBuffer>(allocate(width, height, format, attributes));
}

PixelBuffer::~PixelBuffer() = default;

int PixelBuffer::widthOfPlane(std::size_t plane) const {
    return plane < planes_.size() ? planes_[plane].width : 0;
}
int PixelBuffer::heightOfPlane(std::size_t plane) const {
    return plane < planes_.size() ? planes_[plane].height : 0;
}
std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
    return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}

// Locks are counted, so they nest. A lock only opens access to the addresses; it does not keep
// other threads out.
bool PixelBuffer::lockBaseAddress(LockFlags) {
    lockCount_.fetch_add(1);
    return true;
}

bool PixelBuffer::unlockBaseAddress(LockFlags) {
    // A compare-and-swap loop instead of a plain decrement, so an unlock without a lock returns
    // false and the count never drops below 0. A failed swap reloads `current`.
    int current = lockCount_.load();
    while (current > 0) {
        if (lockCount_.compare_exchange_weak(current, current - 1)) return true;
    }
    return false;
}

void* PixelBuffer::baseAddressOfPlane(std::size_t plane) {
    if (!isLocked() || plane >= planes_.size()) return nullptr;
    return storage_.data() + planes_[plane].offset;
}

const void* PixelBuffer::baseAddressOfPlane(std::size_t plane) const {
    if (!isLocked() || plane >= planes_.size()) return nullptr;
    return storage_.data() + planes_[plane].offset;
}

void* PixelBuffer::baseAddress() {
    return baseAddressOfPlane(0);
}
const void* PixelBuffer::baseAddress() const {
    return baseAddressOfPlane(0);
}

// The matrix does not own the pixels, so it must not outlive the buffer. It is empty when the
// buffer is unlocked or the plane does not exist.
cv::Mat PixelBuffer::planeMat(std::size_t plane) {
    void* base = baseAddressOfPlane(plane);
    if (!base) return {};
    return cv::Mat(heightOfPlane(plane), widthOfPlane(plane), cvTypeOf(format_, plane), base,
                   bytesPerRowOfPlane(plane));
}

// Pixels and attachments are duplicated, but the lock count is not carried over. The copy belongs
// to no pool, even if this buffer does.
std::shared_ptr<PixelBuffer> PixelBuffer::copy() const {
    std::shared_ptr<PixelBuffer> b(new PixelBuffer);
    b->width_ = width_;
    b->height_ = height_;
    b->format_ = format_;
    b->planes_ = planes_;
    b->storage_ = storage_;
    b->attachments_ = attachments_;
    return b;
}

// ---------------------------------------------------------------------------

struct PixelBufferPool::Shared {
    std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> idle;
    // Buffers made so far; flush() and freed buffers do not lower it.
    std::size_t allocated = 0;
    // Buffers lent out, including places reserved for one still being allocated.
    std::size_t outstanding = 0;
    bool alive = true;
};

PixelBufferPool::PixelBufferPool(int width, int height, PixelFormat format,
                                 const PixelBufferAttributes& attributes, std::size_t minimumBufferCount,
                                 std::size_t allocationThreshold)
    : width_(width), height_(height), format_(format), attributes_(attributes),
      threshold_(allocationThreshold), shared_(std::make_shared<Shared>()) {
    for (std::size_t i = 0; i < minimumBufferCount; ++i) {
        // A failed allocation is skipped, so the pool may start with fewer idle buffers than asked
        // for.
        if (auto b = PixelBuffer::allocate(width, height, format, attributes)) {
            shared_->idle.push_back(std::move(b));
            ++shared_->allocated;
        }
    }
}

PixelBufferPool::~PixelBufferPool() {
    std::lock_guard lock(shared_->mutex);
    // A deleter may already hold the shared state while the pool goes away; this tells it to free
    // its buffer instead of queueing it.
    shared_->alive = false;
    shared_->idle.clear();
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(shared_->mutex);
        // A threshold of 0 means no limit. With 2, a third request gets null until a buffer comes
        // back.
        if (threshold_ > 0 && shared_->outstanding >= threshold_) return nullptr;
        if (!shared_->idle.empty()) {
            buffer = std::move(shared_->idle.back());
            shared_->idle.pop_back();
        }
        // Counted under the same lock as the test, so two threads cannot both take the last place.
        ++shared_->outstanding;
    }
    // Allocating and zeroing happen outside the mutex so that other threads need not wait; a
    // failure gives the reserved place back.
    if (!buffer) {
        buffer = PixelBuffer::allocate(width_, height_, format_, attributes_);
        std::lock_guard lock(shared_->mutex);
        if (!buffer) {
            --shared_->outstanding;
            return nullptr;
        }
        ++shared_->allocated;
    }
    // A reused buffer sheds its attachments and locks but keeps its old pixels; only a new one is
    // zeroed.
    buffer->attachments_.clear();
    buffer->lockCount_.store(0);
    // Held weakly, so lent buffers do not keep the pool's state alive; once it is gone, the
    // deleter just frees the buffer.
    std::weak_ptr<Shared> weak = shared_;
    return std::shared_ptr<PixelBuffer>(buffer.release(), [weak](PixelBuffer* b) {
        std::unique_ptr<PixelBuffer> owned(b);
        if (auto shared = weak.lock()) {
            std::lock_guard lock(shared->mutex);
            --shared->outstanding;
            if (shared->alive) shared->idle.push_back(std::move(owned));
        }
    });
}

std::size_t PixelBufferPool::allocatedCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->allocated;
}

std::size_t PixelBufferPool::outstandingCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->outstanding;
}

void PixelBufferPool::flush() {
    std::lock_guard lock(shared_->mutex);
    // Frees idle buffers only; those lent out still return to the pool.
    shared_->idle.clear();
}

} // namespace media
