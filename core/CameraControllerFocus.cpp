// Focus: a lens position by hand, automatic focus, and the points of
// interest where automatic focus and exposure measure.

#include "core/CameraController.h"

#include "core/ManualValueRules.h"

namespace {
using S = SettingStateType;

bool canLockLens(const capture::CaptureDevice& device) {
    return device.isFocusModeSupported(capture::FocusMode::locked) &&
           device.isLockingFocusWithCustomLensPositionSupported();
}

Point limitToUnit(Point p) {
    return {ManualRules::clampValue(p.x, 0.0, 1.0), ManualRules::clampValue(p.y, 0.0, 1.0)};
}
} // namespace

bool CameraController::applyLensPosition(int index, bool starting) {
    const auto side = currentSide();
    if (!side) return false;
    auto& m = *side->manualSettingsData;
    // Positions that arrive after a return to automatic focus are ignored.
    if (!starting && m.focusState.value() != S::manual) return false;
    const auto device = captureDevice.value();
    if (!device) return false;
    const auto record = deviceDataManager.deviceData(device, photoOutput_);
    const float position =
        static_cast<float>(ManualRules::tableIndex(index, record->focusDistanceRange)) / 100.0f;
    // A lens that cannot be placed keeps its focus; the position is still
    // stored. A refused lock stores nothing.
    if (canLockLens(*device)) {
        const auto lock = lockDevice(*device);
        if (!lock) return false;
        device->setFocusModeLocked(position);
    }
    m.lensPositionValue.setIfChanged(position);
    return true;
}

void CameraController::setLensPosition(int index) {
    runDeviceWork([this, index] { applyLensPosition(index, false); });
}

void CameraController::beginManualFocus() {
    runDeviceWork([this] {
        const auto device = captureDevice.value();
        const auto side = currentSide();
        if (!device || !side) return;
        auto& m = *side->manualSettingsData;
        if (m.focusState.value() == S::manual) return;
        const auto record = deviceDataManager.deviceData(device, photoOutput_);
        if (!record->hasFocusMode(capture::FocusMode::locked)) return;
        const float present = device->lensPosition.value();
        // To the nearest hundredth: cutting would turn a lens left at 0.53
        // into 0.52 (0.53 x 100 is 52.99... in single precision).
        const int hundredths = ManualRules::roundToInt(static_cast<double>(present) * 100.0).value_or(0);
        // Manual only once the lens is locked there.
        if (!applyLensPosition(hundredths - record->focusDistanceRange.min, true)) return;
        m.focusState.setIfChanged(S::manual);
    });
}

void CameraController::setAutoFocus() {
    runDeviceWork([this] {
        const auto device = captureDevice.value();
        const auto side = currentSide();
        if (!device || !side) return;
        const auto lock = lockDevice(*device);
        if (!lock) return;
        if (device->isFocusModeSupported(capture::FocusMode::continuousAutoFocus))
            device->setFocusMode(capture::FocusMode::continuousAutoFocus);
        else if (device->isFocusModeSupported(capture::FocusMode::autoFocus))
            device->setFocusMode(capture::FocusMode::autoFocus);
        side->manualSettingsData->focusState.setIfChanged(S::auto_);
    });
}

void CameraController::setPointsOfInterest(Point focusPoint, bool skipFocus, Point exposurePoint,
                                           bool skipExposure) {
    // Points come from gestures, tracking and faces; none may leave the
    // device's 0 ... 1 space.
    const Point focus = limitToUnit(focusPoint);
    const Point exposure = limitToUnit(exposurePoint);
    runDeviceWork([this, focus, skipFocus, exposure, skipExposure] {
        const auto device = captureDevice.value();
        if (!device) return;
        const auto record = deviceDataManager.deviceData(device, photoOutput_);
        const auto lock = lockDevice(*device);
        if (!lock) return;
        const auto focusMode = device->focusMode();
        const auto exposureMode = device->exposureMode();
        // A locked lens and a custom exposure keep what the user set.
        if (!skipFocus && !record->focusModes.empty() && device->isFocusPointOfInterestSupported() &&
            focusMode != capture::FocusMode::locked) {
            device->setFocusPointOfInterest(focus);
            device->setFocusMode(focusMode);
        }
        if (!skipExposure && !record->exposureModes.empty() && device->isExposurePointOfInterestSupported() &&
            exposureMode != capture::ExposureMode::custom) {
            device->setExposurePointOfInterest(exposure);
            device->setExposureMode(exposureMode);
        }
    });
}
