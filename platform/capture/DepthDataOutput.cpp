/*
 * Hands each depth map to the delegate as a call on its queue, or reports it as dropped when an
 * earlier delivery has not finished. Delegate and queue are set and read as a pair under the
 * mutex, and the in-flight counter links one deliver() call to the next.
 */
#include "platform/capture/DepthDataOutput.h"

namespace capture {

void DepthDataOutput::setDelegate(std::weak_ptr<DepthDataOutputDelegate> delegate, dispatch::QueuePtr queue) {
    if (!delegate.expired() && !queue) throw CaptureException("setDelegate: a delegate needs a queue");
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

std::shared_ptr<DepthDataOutputDelegate> DepthDataOutput::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

dispatch::QueuePtr DepthDataOutput::delegateCallbackQueue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

void DepthDataOutput::deliver(const media::DepthDataPtr& depthData, media::MediaTime timestamp,
                              const CaptureConnectionPtr& connection) {
    std::weak_ptr<DepthDataOutputDelegate> weak;
    dispatch::QueuePtr queue;
    {
        std::lock_guard lock(mutex_);
        weak = delegate_;
        queue = queue_;
    }
    // Without a live delegate the data is neither delivered nor counted as dropped.
    if (weak.expired() || !queue) return;
    auto self = std::static_pointer_cast<DepthDataOutput>(shared_from_this());
    if (alwaysDiscardsLateDepthData() && inFlight_->load() > 0) {
        ++dropped_;
        // The drop notice is queued behind the pending delivery and leaves the in-flight counter
        // alone; counting it would make the next map late too.
        queue->async([weak, self, depthData, timestamp, connection] {
            if (auto d = weak.lock())
                d->didDropDepthData(*self, depthData, timestamp, *connection, DroppedReason::lateData);
        });
        return;
    }
    ++delivered_;
    inFlight_->fetch_add(1);
    auto inFlight = inFlight_;
    queue->async([weak, self, depthData, timestamp, connection, inFlight] {
        if (auto d = weak.lock()) d->didOutputDepthData(*self, depthData, timestamp, *connection);
        inFlight->fetch_sub(1);
    });
}

} // namespace capture
