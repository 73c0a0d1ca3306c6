#pragma once
// One media sample: an image buffer with its presentation time and duration,
// and whether its data is ready.

#include "platform/foundation/PropertyList.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <memory>

namespace media {

class SampleBuffer {
public:
    /// A sample over `imageBuffer` (may be null: a sample without image).
    static std::shared_ptr<SampleBuffer> create(std::shared_ptr<PixelBuffer> imageBuffer,
                                                MediaTime presentationTimeStamp,
                                                MediaTime duration = MediaTime::invalid(),
                                                bool dataReady = true);

    /// Null when the sample carries no image.
    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return imageBuffer_; }
    MediaTime presentationTimeStamp() const { return presentationTimeStamp_; }
    MediaTime duration() const { return duration_; }
    bool isDataReady() const { return dataReady_.load(); }
    void setDataReady(bool ready) { dataReady_.store(ready); }

    /// Per-sample attachments (for example "ExposureDuration", "ISO").
    foundation::Dictionary& attachments() { return attachments_; }
    const foundation::Dictionary& attachments() const { return attachments_; }

private:
    SampleBuffer() = default;
    std::shared_ptr<PixelBuffer> imageBuffer_;
    MediaTime presentationTimeStamp_;
    MediaTime duration_;
    std::atomic<bool> dataReady_{true};
    foundation::Dictionary attachments_;
};

using SampleBufferPtr = std::shared_ptr<SampleBuffer>;

} // namespace media
