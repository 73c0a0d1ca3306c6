#pragma once
// The link between a session's input and one output for one media type.
// A connection exists while both ends are in the same session and the input
// offers the media; it is active while it is enabled and its input delivers.

#include "platform/capture/CaptureTypes.h"

#include <atomic>
#include <memory>

namespace capture {

class CaptureDevice;
class CaptureOutput;

class CaptureConnection {
public:
    CaptureConnection(MediaType mediaType, std::shared_ptr<CaptureDevice> device, CaptureOutput* output);

    MediaType mediaType() const { return mediaType_; }
    const std::shared_ptr<CaptureDevice>& device() const { return device_; }
    CaptureOutput* output() const { return output_; }

    bool isEnabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    /// Enabled, and the input delivers this media (depth: the device has an
    /// active depth format).
    bool isActive() const;

    bool isVideoOrientationSupported() const { return mediaType_ == MediaType::video; }
    VideoOrientation videoOrientation() const { return VideoOrientation(orientation_.load()); }
    /// Throws CaptureException when orientation is not supported (depth, metadata).
    void setVideoOrientation(VideoOrientation orientation);
    bool isVideoMirroringSupported() const { return mediaType_ == MediaType::video; }
    bool isVideoMirrored() const { return mirrored_.load(); }
    void setVideoMirrored(bool mirrored);

private:
    MediaType mediaType_;
    std::shared_ptr<CaptureDevice> device_;
    CaptureOutput* output_;
    std::atomic<bool> enabled_{true};
    std::atomic<int> orientation_{int(VideoOrientation::landscapeRight)};
    std::atomic<bool> mirrored_{false};
};

using CaptureConnectionPtr = std::shared_ptr<CaptureConnection>;

} // namespace capture
