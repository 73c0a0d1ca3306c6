/*
 * Passes the platform's metadata request on to the photo's delegate, adding the stored orientation
 * parameters and press time.
 */
#include "imaging/Customizer.h"

#include "imaging/PhotoCaptureDelegate.h"

std::optional<foundation::Dictionary> Customizer::replacementMetadata(const capture::CapturePhoto& photo) {
    auto delegate = parent.lock();
    if (!delegate) return std::nullopt;
    return delegate->updateMetadata(photo.metadata(), replaceMetadata, false, photo.pressTime());
}
