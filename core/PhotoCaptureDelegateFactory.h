#pragma once
// How the camera controller makes the per-photo capture delegate without
// including the imaging layer that implements it: the screen hands the
// controller a factory; the delegate it makes is the platform's photo
// capture delegate, kept by the controller until `completed` is called.

#include "core/CaptureData.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct PhotoCaptureCallbacks {
    /// The shutter moment.
    std::function<void()> willCapturePhoto;
    /// Each delivered photo's preview JPEG, or none.
    std::function<void(std::optional<foundation::Data>)> didCapturePhoto;
    std::function<void()> didFinishCapturePhoto;
    /// Every expected photo is done (saved, dropped or failed).
    std::function<void(std::int64_t uniqueID)> completed;
};

class PhotoCaptureDelegateFactory {
public:
    virtual ~PhotoCaptureDelegateFactory() = default;
    virtual std::shared_ptr<capture::PhotoCaptureDelegate>
    makePhotoCaptureDelegate(const CaptureData& captureData, PhotoCaptureCallbacks callbacks) = 0;
};
