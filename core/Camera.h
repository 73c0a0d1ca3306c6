#pragma once
// One camera side (front or back): an input per kind of built-in camera the
// side offers, the kind in use, and the side's own manual settings, so each
// side keeps its lens and its manual values across side switches.
//
// The inputs are found once, when the side is made, and never change; they
// keep the discovery order (ultra-wide, wide, telephoto, dual, dual-wide,
// TrueDepth), which is the order the lens switcher shows. Nothing is added
// to a session here.

#include "core/ManualSettingsData.h"
#include "core/SyncType.h"
#include "platform/capture/CaptureInput.h"
#include "platform/capture/CaptureTypes.h"

#include <memory>
#include <utility>
#include <vector>

class Camera {
public:
    using Inputs = std::vector<std::pair<capture::DeviceType, capture::CaptureDeviceInputPtr>>;

    /// The kinds of camera a side is asked for, in discovery order.
    static const std::vector<capture::DeviceType>& discoveredDeviceTypes();

    /// Discovers the side's cameras at `position` and makes an input for each;
    /// a camera whose input cannot be made is left out.
    explicit Camera(capture::DevicePosition position);
    /// A side over inputs found elsewhere, in the order given (a later input
    /// of a kind already present replaces the earlier one in its place).
    explicit Camera(const std::vector<capture::CaptureDeviceInputPtr>& inputs);

    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    /// In discovery order; one per device type.
    const Inputs& inputs() const { return inputs_; }
    /// The input of `type`, or null.
    capture::CaptureDeviceInputPtr input(capture::DeviceType type) const;
    bool hasInput(capture::DeviceType type) const { return input(type) != nullptr; }
    /// The device types of the inputs, in discovery order.
    std::vector<capture::DeviceType> inputTypes() const;
    /// The input of the kind in use, or null when the side has none of it.
    capture::CaptureDeviceInputPtr currentDeviceInput() const { return input(currentInput.value()); }

    /// The kind of camera in use. Wide at first, even on a side without a
    /// wide camera; only a lens switch changes it.
    SyncType<capture::DeviceType> currentInput{capture::DeviceType::builtInWideAngleCamera};
    const std::shared_ptr<ManualSettingsData> manualSettingsData = std::make_shared<ManualSettingsData>();

private:
    void addInput(capture::CaptureDeviceInputPtr input);

    Inputs inputs_;
};

/// The EXIF orientation of the horizontally mirrored image: 1 and 2, 3 and 4,
/// 5 and 6, 7 and 8 swap; any other value is returned as it is.
int mirroredOrientation(int orientation);
