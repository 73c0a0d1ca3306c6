/*
 * Passes camera frames to a weakly held delegate on the queue registered with it. The mutex guards
 * delegate and queue as a pair; the pixel format and counters are atomics outside it. A count of
 * frames queued or being handled decides whether the next is delivered or dropped.
 */
#include "platform/capture/VideoDataOutput.h"

namespace capture {

void VideoDataOutput::setSampleBufferDelegate(std::weak_ptr<VideoDataOutputSampleBufferDelegate> delegate,
                                              dispatch::QueuePtr queue) {
    // An empty or expired delegate may come with a null queue, which turns delivery off.
    if (!delegate.expired() && !queue)
        throw CaptureException("setSampleBufferDelegate: a delegate needs a queue");
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

std::shared_ptr<VideoDataOutputSampleBufferDelegate> VideoDataOutput::sampleBufferDelegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

dispatch::QueuePtr VideoDataOutput::sampleBufferCallbackQueue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

std::vector<media::PixelFormat> VideoDataOutput::availableVideoPixelFormatTypes() const {
    return {media::PixelFormat::yuv420BiPlanarVideoRange, media::PixelFormat::yuv420BiPlanarFullRange,
            media::PixelFormat::bgra32};
}

void VideoDataOutput::setVideoPixelFormat(media::PixelFormat format) {
    auto a = availableVideoPixelFormatTypes();
    if (std::find(a.begin(), a.end(), format) == a.end())
        throw CaptureException("setVideoPixelFormat: " + media::fourCCString(format) + " is not available");
    pixelFormat_.store(std::uint32_t(format));
}

void VideoDataOutput::deliver(const media::SampleBufferPtr& sampleBuffer,
                              const CaptureConnectionPtr& connection) {
    std::weak_ptr<VideoDataOutputSampleBufferDelegate> weak;
    dispatch::QueuePtr queue;
    {
        // Both are copied under one lock, so a concurrent change cannot pair the old delegate with
        // the new queue.
        std::lock_guard lock(mutex_);
        weak = delegate_;
        queue = queue_;
    }
    if (weak.expired() || !queue) return;
    auto self = std::static_pointer_cast<VideoDataOutput>(shared_from_this());
    // While frame 1 is queued or in its callback, frame 2 only queues a drop notice, which leaves
    // the count alone.
    if (alwaysDiscardsLateVideoFrames() && inFlight_->load() > 0) {
        ++dropped_;
        queue->async([weak, self, sampleBuffer, connection] {
            if (auto d = weak.lock())
                d->didDropSampleBuffer(*self, sampleBuffer, *connection, DroppedReason::lateData);
        });
        return;
    }
    ++delivered_;
    // Raised before queueing, since the block may run at once and its decrement would otherwise
    // take the count to -1.
    inFlight_->fetch_add(1);
    auto inFlight = inFlight_;
    queue->async([weak, self, sampleBuffer, connection, inFlight] {
        if (auto d = weak.lock()) d->didOutputSampleBuffer(*self, sampleBuffer, *connection);
        inFlight->fetch_sub(1);
    });
}

} // namespace capture
