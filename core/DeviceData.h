#pragma once
// What one capture device, with the photo output it feeds, can do, in terms
// of the value tables: the stretch of each table it covers, its locks and
// modes, flash and torch, how far the zoom slider goes, and which photo
// formats and flash choices may be offered. Filled once when built and never
// changed; shared by pointer.

#include "controls/options/FlashType.h"
#include "controls/options/MediaType.h"
#include "core/ManualValueRules.h"
#include "platform/capture/CaptureTypes.h"

#include <memory>
#include <vector>

class DeviceData {
public:
    /// The record the interface holds before the first device's arrives:
    /// empty ranges and lists, both locks supported, no flash or torch, zoom 10.
    DeviceData() = default;

    IndexRange isoRange;
    /// Into the shutter table, which runs from the fastest speed to the slowest.
    IndexRange shutterSpeedRange;
    IndexRange whiteBalanceRange;
    IndexRange focusDistanceRange;
    IndexRange evBiasRange;
    bool isLockingFocusSupported = true;
    bool isLockingExposureSupported = true;
    bool hasFlash = false;
    bool hasTorch = false;
    /// The largest whole zoom factor, 1 ... 10 (the slider uses the device's
    /// own float factor, see CameraController::updateZoomRange).
    int maxZoom = 10;
    std::vector<MediaType> formatTypes;
    std::vector<FlashType> flashTypes;
    std::vector<capture::ExposureMode> exposureModes;
    std::vector<capture::FocusMode> focusModes;
    std::vector<capture::WhiteBalanceMode> whiteBalanceModes;

    bool hasExposureMode(capture::ExposureMode mode) const;
    bool hasFocusMode(capture::FocusMode mode) const;
    bool hasWhiteBalanceMode(capture::WhiteBalanceMode mode) const;
};

using DeviceDataPtr = std::shared_ptr<const DeviceData>;
