/*
 * Passes each capture's data and callbacks on to the delegate's own create function.
 */
#include "imaging/PhotoCaptureDelegateMaker.h"

std::shared_ptr<capture::PhotoCaptureDelegate>
PhotoCaptureDelegateMaker::makePhotoCaptureDelegate(const CaptureData& captureData,
                                                    PhotoCaptureCallbacks callbacks) {
    // services_ is copied, not moved, because later captures need it too.
    return PhotoCaptureDelegate::create(captureData, std::move(callbacks), services_);
}
