/*
 * Lends pixel memory to OpenCV matrices and keeps what they give back for the next request of the
 * same size. allocate() gets its memory from take(), which tries the free list before the heap,
 * and deallocate() returns it through giveBack(), which drops the longest unused buffers to stay
 * within the capacity. One mutex guards the free list, its byte count, the reuse count and the
 * clock. These are mutable because OpenCV calls an allocator through const methods.
 */
#include "platform/image/PixelBufferPool.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <map>
#include <mutex>

namespace image {

// The pattern of OpenCV's own allocator, with freed buffers kept by size.
class PixelBufferPool::Allocator final : public cv::MatAllocator {
public:
    explicit Allocator(std::size_t capacity) : capacity_(capacity) {}
    // Frees only what is on the free list. A buffer still held by a matrix comes back through
    // deallocate(), so the allocator must live until then.
    ~Allocator() override {
        for (auto& [size, buffer] : free_)
            cv::fastFree(buffer.data);
    }

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        std::size_t total = CV_ELEM_SIZE(type);
        // Works out strides from the innermost dimension outwards. For 480 rows of 640 three-byte
        // pixels, step[1] is 3, step[0] is 1920 and the total is 921600 bytes. A stride given with
        // the caller's own memory is kept, padding included.
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != cv::Mat::AUTO_STEP)
                    total = step[i];
                else
                    step[i] = total;
            }
            total *= static_cast<std::size_t>(sizes[i]);
        }
        // Passing this allocator to the record is what brings its release back to deallocate()
        // here.
        auto* u = new cv::UMatData(this);
        u->size = total;
        if (data0) {
            u->data = u->origdata = static_cast<uchar*>(data0);
            // The flag keeps the caller's memory out of the free list when the record is released.
            u->flags |= cv::UMatData::USER_ALLOCATED;
        } else {
            u->data = u->origdata = take(total);
        }
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) giveBack(u->origdata, u->size);
        delete u;
    }

    std::size_t freeBytes() const {
        std::lock_guard lock(mutex_);
        return freeBytes_;
    }
    std::size_t reuseCount() const {
        std::lock_guard lock(mutex_);
        return reuses_;
    }

private:
    uchar* take(std::size_t size) const {
        {
            std::lock_guard lock(mutex_);
            // Only an exact size matches, so the size in the record is also the true size of the
            // buffer when it comes back.
            auto it = free_.find(size);
            if (it != free_.end()) {
                uchar* data = it->second.data;
                free_.erase(it);
                freeBytes_ -= size;
                ++reuses_;
                return data;
            }
        }
        return static_cast<uchar*>(cv::fastMalloc(size));
    }

    void giveBack(uchar* data, std::size_t size) const {
        {
            std::lock_guard lock(mutex_);
            // A buffer larger than the whole capacity is freed at once instead of emptying the
            // list for nothing. With a capacity of 100 and buffers of 40 and 50 free, a returning
            // 30 pushes out the older one first.
            if (size <= capacity_) {
                // The longest unused go first to make room: sizes that stopped coming back.
                while (freeBytes_ + size > capacity_ && !free_.empty()) {
                    auto oldest =
                        std::min_element(free_.begin(), free_.end(), [](const auto& a, const auto& b) {
                            return a.second.stamp < b.second.stamp;
                        });
                    freeBytes_ -= oldest->first;
                    cv::fastFree(oldest->second.data);
                    free_.erase(oldest);
                }
                free_.emplace(size, Buffer{data, ++clock_});
                freeBytes_ += size;
                return;
            }
        }
        cv::fastFree(data);
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    struct Buffer {
        uchar* data;
        unsigned long long stamp;
    };
    // Keyed by size; several buffers of one size can be free together. freeBytes_ is the sum of
    // the keys and must change with every insertion and removal.
    mutable std::multimap<std::size_t, Buffer> free_;
    mutable std::size_t freeBytes_ = 0;
    mutable std::size_t reuses_ = 0;
    mutable unsigned long long clock_ = 0;
};

PixelBufferPool::PixelBufferPool(std::size_t capacity) : allocator_(std::make_unique<Allocator>(capacity)) {}
PixelBufferPool::~PixelBufferPool() = default;

std::size_t PixelBufferPool::freeBytes() const {
    return allocator_->freeBytes();
}

std::size_t PixelBufferPool::reuseCount() const {
    return allocator_->reuseCount();
}

cv::MatAllocator* PixelBufferPool::allocator() const {
    return allocator_.get();
}

} // namespace image
