#pragma once
// Viewfinder frames as sample buffers over bi-planar Y'CbCr (or BGRA) pixel
// buffers, delivered to a delegate on its queue. With late-frame discarding
// on (the default) a frame that arrives while the delegate is still busy with
// the previous one is dropped and reported through didDrop.

#include "platform/capture/CaptureOutput.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/SampleBuffer.h"

#include <atomic>
#include <memory>
#include <vector>

namespace capture {

class VideoDataOutput;

class VideoDataOutputSampleBufferDelegate {
public:
    virtual ~VideoDataOutputSampleBufferDelegate() = default;
    virtual void didOutputSampleBuffer(VideoDataOutput& output, const media::SampleBufferPtr& sampleBuffer,
                                       CaptureConnection& connection) = 0;
    virtual void didDropSampleBuffer(VideoDataOutput& output, const media::SampleBufferPtr& sampleBuffer,
                                     CaptureConnection& connection, DroppedReason reason) {}
};

class VideoDataOutput : public CaptureOutput {
public:
    static std::shared_ptr<VideoDataOutput> create() {
        return std::shared_ptr<VideoDataOutput>(new VideoDataOutput);
    }

    /// The delegate is held weakly; a null queue with a delegate throws.
    void setSampleBufferDelegate(std::weak_ptr<VideoDataOutputSampleBufferDelegate> delegate,
                                 dispatch::QueuePtr queue);
    std::shared_ptr<VideoDataOutputSampleBufferDelegate> sampleBufferDelegate() const;
    dispatch::QueuePtr sampleBufferCallbackQueue() const;

    bool alwaysDiscardsLateVideoFrames() const { return discardLate_.load(); }
    void setAlwaysDiscardsLateVideoFrames(bool discard) { discardLate_.store(discard); }

    /// 420f by default; one of availableVideoPixelFormatTypes().
    media::PixelFormat videoPixelFormat() const { return media::PixelFormat(pixelFormat_.load()); }
    void setVideoPixelFormat(media::PixelFormat format);
    std::vector<media::PixelFormat> availableVideoPixelFormatTypes() const;

    std::vector<MediaType> acceptedMediaTypes() const override { return {MediaType::video}; }

    /// Frames delivered and dropped so far (for tests and diagnostics).
    std::size_t deliveredFrameCount() const { return delivered_.load(); }
    std::size_t droppedFrameCount() const { return dropped_.load(); }

private:
    friend class CaptureSession;
    VideoDataOutput() = default;
    /// Hands one frame to the delegate (or drops it). Called by the session.
    void deliver(const media::SampleBufferPtr& sampleBuffer, const CaptureConnectionPtr& connection);

    mutable std::mutex mutex_;
    std::weak_ptr<VideoDataOutputSampleBufferDelegate> delegate_;
    dispatch::QueuePtr queue_;
    std::atomic<bool> discardLate_{true};
    std::atomic<std::uint32_t> pixelFormat_{std::uint32_t(media::PixelFormat::yuv420BiPlanarFullRange)};
    std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<std::size_t> delivered_{0};
    std::atomic<std::size_t> dropped_{0};
};

using VideoDataOutputPtr = std::shared_ptr<VideoDataOutput>;

} // namespace capture
