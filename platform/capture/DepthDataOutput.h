/*
 * Declares a capture output for depth maps and the delegate interface that receives them. Users
 * set a delegate with its queue, while CaptureSession, as a friend, feeds the data in through the
 * private deliver(). Delegate and queue are guarded by a mutex; the settings and counters are
 * atomics that can be read from other threads without it.
 */
#pragma once
// Depth maps streamed with the video frames, delivered to a delegate on its
// queue. Filtering (on by default) fills holes and smooths edges; late depth
// data is discarded by default like late video frames.

#include "platform/capture/CaptureOutput.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/DepthData.h"
#include "platform/media/MediaTime.h"

#include <atomic>
#include <memory>

namespace capture {

class DepthDataOutput;

class DepthDataOutputDelegate {
public:
    virtual ~DepthDataOutputDelegate() = default;
    virtual void didOutputDepthData(DepthDataOutput& output, const media::DepthDataPtr& depthData,
                                    media::MediaTime timestamp, CaptureConnection& connection) = 0;
    // Has an empty body, so a delegate that does not care about drops need not override it.
    virtual void didDropDepthData(DepthDataOutput& output, const media::DepthDataPtr& depthData,
                                  media::MediaTime timestamp, CaptureConnection& connection,
                                  DroppedReason reason) {}
};

class DepthDataOutput : public CaptureOutput {
public:
    static std::shared_ptr<DepthDataOutput> create() {
        // Uses new because the constructor is private and std::make_shared could not call it.
        // Ownership by a shared pointer is required, since deliver() calls shared_from_this().
        return std::shared_ptr<DepthDataOutput>(new DepthDataOutput);
    }

    void setDelegate(std::weak_ptr<DepthDataOutputDelegate> delegate, dispatch::QueuePtr queue);
    std::shared_ptr<DepthDataOutputDelegate> delegate() const;
    dispatch::QueuePtr delegateCallbackQueue() const;

    bool isFilteringEnabled() const { return filtering_.load(); }
    void setFilteringEnabled(bool enabled) { filtering_.store(enabled); }
    // Read afresh on each delivery, so a change takes effect from the next depth map.
    bool alwaysDiscardsLateDepthData() const { return discardLate_.load(); }
    void setAlwaysDiscardsLateDepthData(bool discard) { discardLate_.store(discard); }

    std::vector<MediaType> acceptedMediaTypes() const override { return {MediaType::depthData}; }

    std::size_t deliveredCount() const { return delivered_.load(); }
    std::size_t droppedCount() const { return dropped_.load(); }

private:
    friend class CaptureSession;
    DepthDataOutput() = default;
    void deliver(const media::DepthDataPtr& depthData, media::MediaTime timestamp,
                 const CaptureConnectionPtr& connection);

    // Guards delegate_ and queue_, so that a delivery cannot pair a new delegate with the old
    // queue.
    mutable std::mutex mutex_;
    std::weak_ptr<DepthDataOutputDelegate> delegate_;
    dispatch::QueuePtr queue_;
    std::atomic<bool> filtering_{true};
    std::atomic<bool> discardLate_{true};
    // Deliveries queued or running. It is shared with the queued blocks, each of which lowers it
    // when done.
    std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<std::size_t> delivered_{0};
    std::atomic<std::size_t> dropped_{0};
};

using DepthDataOutputPtr = std::shared_ptr<DepthDataOutput>;

} // namespace capture
