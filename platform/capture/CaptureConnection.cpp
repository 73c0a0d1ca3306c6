/*
 * Tells whether the link between a device and an output is live, and lets orientation and
 * mirroring be changed only where the connection carries video.
 */
#include "platform/capture/CaptureConnection.h"

#include "platform/capture/CaptureDevice.h"

namespace capture {

CaptureConnection::CaptureConnection(MediaType mediaType, std::shared_ptr<CaptureDevice> device,
                                     CaptureOutput* output)
    : mediaType_(mediaType), device_(std::move(device)), output_(output) {}

bool CaptureConnection::isActive() const {
    if (!isEnabled() || !device_) return false;
    // Asked afresh on each call, so a switch of the device to a format without depth makes the
    // connection inactive at once.
    if (mediaType_ == MediaType::depthData) return device_->activeDepthDataFormat() != nullptr;
    return true;
}

void CaptureConnection::setVideoOrientation(VideoOrientation orientation) {
    if (!isVideoOrientationSupported())
        throw CaptureException("video orientation is not supported on this connection");
    orientation_.store(int(orientation));
}

void CaptureConnection::setVideoMirrored(bool mirrored) {
    if (!isVideoMirroringSupported())
        throw CaptureException("video mirroring is not supported on this connection");
    mirrored_.store(mirrored);
}

} // namespace capture
