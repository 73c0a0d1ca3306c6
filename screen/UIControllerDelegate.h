#pragma once
// The interface controller's link to the camera (the root view controller):
// the controls' requests, and the camera controller for reading and changing
// its state. Main queue only; the interface controller holds it weakly.

#include "controls/options/ManualSettingType.h"
#include "platform/capture/CaptureTypes.h"

#include <memory>

class CameraController;

class UIControllerDelegate {
public:
    virtual ~UIControllerDelegate() = default;

    virtual std::shared_ptr<CameraController> cameraController() const = 0;

    virtual void shutterPressed() = 0;
    /// Queued on the serial queue; returns at once.
    virtual void switchCamera() = 0;
    /// Queued on the serial queue, without force; returns at once.
    virtual void switchLens(capture::DeviceType type) = 0;
    virtual void setManualValue(int index, ManualSettingType type) = 0;
    virtual void setZoom(float value) = 0;
    /// Exposure and focus back to automatic, tracking reset.
    virtual void resetToAutomatic() = 0;
    virtual void refresh() = 0;
    /// Only while the camera screen is on top.
    virtual void showPhotoReview() = 0;
    virtual void showSettings() = 0;
};
