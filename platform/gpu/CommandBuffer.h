#pragma once
// Work for the device, recorded by encoders and run at commit. Commit runs
// the recorded work in order on the committing thread (each kernel split
// across the device's threads, or its queue's band pool), then presents the
// drawables handed to present(), then calls the completed handlers; the
// buffer is completed when commit returns. A buffer whose encoding went wrong (a dispatch without a
// pipeline, an encoder left open) runs nothing and ends in the error state.

#include "platform/gpu/RenderPassDescriptor.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gpu {

class BandPool;
class ComputeCommandEncoder;
class RenderCommandEncoder;
class Drawable;

enum class CommandBufferStatus {
    notEnqueued = 0,
    enqueued = 1,
    committed = 2,
    scheduled = 3,
    completed = 4,
    error = 5
};

class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
public:
    using Work = std::function<void()>;

    /// Kernels are split over `bandPool` when given, over every core otherwise.
    explicit CommandBuffer(std::shared_ptr<BandPool> bandPool = nullptr) : bandPool_(std::move(bandPool)) {
        work_.reserve(16); // a frame's passes without regrowing
    }
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

    /// Null while another encoder is open or after commit.
    std::shared_ptr<ComputeCommandEncoder> makeComputeCommandEncoder();
    /// Null while another encoder is open, after commit, or without a colour
    /// attachment texture.
    std::shared_ptr<RenderCommandEncoder> makeRenderCommandEncoder(const RenderPassDescriptor& descriptor);

    /// Work of another layer (filters, image renders) at this point of the
    /// order. False while an encoder is open or after commit.
    bool encodeWork(Work work);

    /// Work done in bands of the rows [0, height) that, for the rows it is
    /// given, reads what other work of this buffer writes only at those same
    /// rows. Consecutive row work of one height runs band by band, each band
    /// through all of it while its rows are still cached, so that passes
    /// over one picture cost about one pass. `start` runs (in order) before
    /// the first band of the run and `end` after the last.
    struct RowWork {
        int height = 0;
        Work start;
        std::function<void(int y0, int y1)> rows;
        Work end;
        /// What the three hold by reference, kept until the work is done (so
        /// that each holds no more than a pointer and needs no heap block).
        std::shared_ptr<void> state;
    };
    bool encodeRowWork(RowWork work);

    /// Shows the drawable once the work before commit is done.
    void present(std::shared_ptr<Drawable> drawable);
    void addCompletedHandler(std::function<void(CommandBuffer&)> handler);

    void commit();
    /// Returns once the buffer is completed or failed (at once after commit).
    void waitUntilCompleted();

    CommandBufferStatus status() const;
    /// Why the buffer failed; empty otherwise.
    std::string errorDescription() const;

    std::string label;

private:
    friend class ComputeCommandEncoder;
    friend class RenderCommandEncoder;
    bool canEncode() const { return !committed_ && !encoderOpen_; }
    void append(Work work) { work_.push_back(Step{std::move(work), {}}); }
    void appendRows(RowWork work) { work_.push_back(Step{{}, std::move(work)}); }
    void encoderEnded() { encoderOpen_ = false; }
    void recordError(std::string message);

    struct Step {
        Work work;
        RowWork rows; // when work is empty
    };
    std::vector<Step> work_;
    std::vector<std::shared_ptr<Drawable>> drawables_;
    std::vector<std::function<void(CommandBuffer&)>> completedHandlers_;
    std::shared_ptr<BandPool> bandPool_;
    bool encoderOpen_ = false;
    bool committed_ = false;
    std::string encodingError_;

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    CommandBufferStatus status_ = CommandBufferStatus::notEnqueued;
    std::string error_;
};

using CommandBufferPtr = std::shared_ptr<CommandBuffer>;

} // namespace gpu
