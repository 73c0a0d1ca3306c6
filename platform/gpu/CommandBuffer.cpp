/*
 * Collects steps, drawables and handlers while recording, then runs them all inside commit on the
 * calling thread. One encoder at a time may be open, and encoders add their steps through the
 * private append functions. The mutex covers only the status and the error text, so recording and
 * commit must not overlap on different threads.
 */
#include "platform/gpu/CommandBuffer.h"

#include "platform/gpu/ComputeCommandEncoder.h"
#include "platform/gpu/DrawableLayer.h"
#include "platform/gpu/Parallel.h"
#include "platform/gpu/RenderCommandEncoder.h"

#include <optional>

namespace gpu {

// The encoder holds a shared pointer to this buffer, so the buffer must itself be owned by a
// shared_ptr.
std::shared_ptr<ComputeCommandEncoder> CommandBuffer::makeComputeCommandEncoder() {
    if (!canEncode()) return nullptr;
    encoderOpen_ = true;
    return std::make_shared<ComputeCommandEncoder>(shared_from_this());
}

std::shared_ptr<RenderCommandEncoder>
CommandBuffer::makeRenderCommandEncoder(const RenderPassDescriptor& descriptor) {
    if (!canEncode()) return nullptr;
    const auto& target = descriptor.colorAttachments[0].texture;
    if (!target) return nullptr;
    encoderOpen_ = true;
    return std::make_shared<RenderCommandEncoder>(shared_from_this(), descriptor);
}

bool CommandBuffer::encodeWork(Work work) {
    if (!canEncode() || !work) return false;
    append(std::move(work));
    return true;
}

bool CommandBuffer::encodeRowWork(RowWork work) {
    if (!canEncode() || !work.rows || work.height <= 0) return false;
    appendRows(std::move(work));
    return true;
}

void CommandBuffer::present(std::shared_ptr<Drawable> drawable) {
    if (committed_ || !drawable) return;
    drawables_.push_back(std::move(drawable));
}

void CommandBuffer::addCompletedHandler(std::function<void(CommandBuffer&)> handler) {
    if (committed_ || !handler) return;
    completedHandlers_.push_back(std::move(handler));
}

// The first error is kept, as later ones may only follow from it.
void CommandBuffer::recordError(std::string message) {
    if (encodingError_.empty()) encodingError_ = std::move(message);
}

void CommandBuffer::commit() {
    if (committed_) return;
    committed_ = true;
    if (encoderOpen_) recordError("committed with an encoder still open");
    {
        std::lock_guard lock(mutex_);
        status_ = CommandBufferStatus::committed;
    }
    bool ok = encodingError_.empty();
    if (ok) {
        // Sits outside the loop so that the pool stays in force for all steps and the presents.
        std::optional<ScopedBandPool> threads;
        if (bandPool_) threads.emplace(bandPool_.get());
        for (std::size_t i = 0; i < work_.size();) {
            if (work_[i].work) {
                work_[i++].work();
                continue;
            }
            const int height = work_[i].rows.height;
            std::size_t run = i;
            // Row steps of heights 1080, 1080, 720 form a run of two and a run of one. A plain
            // step between them would also end a run.
            while (run < work_.size() && !work_[run].work && work_[run].rows.height == height)
                ++run;
            // All starts come first because a single band calls the rows of the whole run.
            for (std::size_t k = i; k < run; ++k)
                if (work_[k].rows.start) work_[k].rows.start();
            parallelRows(height, [&](int y0, int y1) {
                for (std::size_t k = i; k < run; ++k)
                    work_[k].rows.rows(y0, y1);
            });
            for (std::size_t k = i; k < run; ++k)
                if (work_[k].rows.end) work_[k].rows.end();
            i = run;
        }
        for (auto& drawable : drawables_)
            drawable->present();
    }
    // Drops what the steps hold, such as textures and buffers, before waiters are woken, also when
    // nothing was run.
    work_.clear();
    drawables_.clear();
    {
        std::lock_guard lock(mutex_);
        status_ = ok ? CommandBufferStatus::completed : CommandBufferStatus::error;
        error_ = encodingError_;
    }
    finished_.notify_all();
    // Handlers run after failure too, and outside the mutex, so they may call status() or
    // errorDescription(). Moving them out releases their captures when commit returns.
    auto handlers = std::move(completedHandlers_);
    for (auto& h : handlers)
        h(*this);
}

void CommandBuffer::waitUntilCompleted() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] {
        // A buffer not yet committed returns at once instead of blocking until some later commit.
        return status_ == CommandBufferStatus::completed || status_ == CommandBufferStatus::error ||
               status_ == CommandBufferStatus::notEnqueued;
    });
}

CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string CommandBuffer::errorDescription() const {
    std::lock_guard lock(mutex_);
    return error_;
}

} // namespace gpu
