#pragma once
// Makes the photo capture delegate of each capture for the camera controller,
// which does not include the imaging layer. The screen makes one and hands it
// to the controller, with the services the delegates share (the message sink
// for photos that do not reach the library, above all).

#include "core/PhotoCaptureDelegateFactory.h"
#include "imaging/PhotoCaptureDelegate.h"

class PhotoCaptureDelegateMaker : public PhotoCaptureDelegateFactory {
public:
    explicit PhotoCaptureDelegateMaker(PhotoCaptureDelegate::Services services = {})
        : services_(std::move(services)) {}

    std::shared_ptr<capture::PhotoCaptureDelegate>
    makePhotoCaptureDelegate(const CaptureData& captureData, PhotoCaptureCallbacks callbacks) override;

private:
    PhotoCaptureDelegate::Services services_;
};
