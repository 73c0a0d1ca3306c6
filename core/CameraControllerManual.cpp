// The entry point of the manual controls: picker positions in, stored values
// out as picker positions, and the return to automatic.

#include "core/CameraController.h"

#include "core/Constants.h"
#include "core/ManualValueRules.h"

#include <limits>

// Passes a picker position on to the setter for its setting, and turns the stored values of the
// current side back into picker positions. Writes and the return to automatic go through the
// serial queue, so they take effect later and in order, while the position lookup runs directly on
// the caller's thread. The lookup leans on the device's capability record, whose ranges tie
// entries of the value tables to picker positions.
void CameraController::setManualValue(int index, ManualSettingType type) {
    if (type == ManualSettingType::unknown) return;
    performOnSerialQueue([index, type](CameraController& self) {
        switch (type) {
        case ManualSettingType::iso:
            self.setIso(index);
            break;
        case ManualSettingType::shutterSpeed:
            self.setShutterSpeed(index);
            break;
        case ManualSettingType::evBias:
            self.setExposureBias(index);
            break;
        // Temperature and tint share one setter, so each case passes a marker for the half it
        // leaves alone: the largest int for the tint, -1 for the temperature.
        case ManualSettingType::whiteBalance:
            // Temperature changed, tint kept.
            self.setWhiteBalance(index, std::numeric_limits<int>::max());
            break;
        case ManualSettingType::whiteBalanceTint:
            // Tint changed, temperature kept.
            self.setWhiteBalance(-1, index);
            break;
        case ManualSettingType::focus:
            self.setLensPosition(index);
            break;
        case ManualSettingType::unknown:
            break;
        }
    });
}

// Works in two steps: the stored value becomes an index (k), then positionForIndex turns that
// index into a position using the range this device supports. Without a side or a device the
// answer is 0.
int CameraController::indexForManualSetting(ManualSettingType type) const {
    const auto side = currentSide();
    const auto device = captureDevice.value();
    if (!side || !device) return 0;
    const auto record = deviceDataManager.deviceData(device, photoOutput_);
    const auto& m = *side->manualSettingsData;
    std::int64_t k = 0;
    IndexRange range;
    switch (type) {
    case ManualSettingType::iso:
        k = static_cast<std::int64_t>(ManualRules::nearestIsoIndex(m.isoValue.value()));
        range = record->isoRange;
        break;
    // The setting is stored as seconds but looked up by denominator, so a stored 0.004 is searched
    // for as about 250.
    case ManualSettingType::shutterSpeed:
        // A stored duration of 0 gives an infinite target: entry 0 wins.
        k = static_cast<std::int64_t>(
            ManualRules::nearestShutterIndex(1.0 / static_cast<double>(m.exposureDurationValue.value())));
        range = record->shutterSpeedRange;
        break;
    case ManualSettingType::evBias:
        // Rounded, not cut: a stored 0.7 is 6.9999... tenths in single precision.
        k = static_cast<std::int64_t>(ManualRules::nearestEvBiasIndex(
            ManualRules::roundToInt(static_cast<double>(m.evBiasValue.value()) * 10.0).value_or(0)));
        range = record->evBiasRange;
        break;
    case ManualSettingType::whiteBalance:
        k = static_cast<std::int64_t>(ManualRules::nearestWhiteBalanceIndex(m.whiteBalanceValue.value()));
        range = record->whiteBalanceRange;
        break;
    // Focus has no table to search: the hundredths are themselves the index, so 0.53 gives 53. A
    // value that cannot be rounded counts as 0.
    case ManualSettingType::focus:
        // Rounded to the hundredth: 0.53 x 100 is 52.99... in single precision.
        k = ManualRules::roundToInt(static_cast<double>(m.lensPositionValue.value()) * 100.0).value_or(0);
        range = record->focusDistanceRange;
        break;
    case ManualSettingType::whiteBalanceTint:
    case ManualSettingType::unknown:
        return 0;
    }
    return ManualRules::positionForIndex(k, range);
}

void CameraController::resetToAutomatic() {
    performOnSerialQueue([](CameraController& self) {
        const auto device = self.captureDevice.value();
        if (!device) return;
        const auto side = self.currentSide();
        if (!side) return;
        const auto record = self.deviceDataManager.deviceData(device, self.photoOutput_);
        auto& m = *side->manualSettingsData;
        // Custom exposure mode decides for ISO and shutter together; without it both are disabled
        // rather than automatic.
        if (record->hasExposureMode(capture::ExposureMode::custom)) {
            // Each queues its own block, so both run after this one.
            self.setAutoIso();
            self.setAutoShutter();
        } else {
            m.isoState.setIfChanged(SettingStateType::disabled);
            m.shutterState.setIfChanged(SettingStateType::disabled);
        }
        if (!record->focusModes.empty() && device->isLockingFocusWithCustomLensPositionSupported())
            self.setAutoFocus();
        else
            m.focusState.setIfChanged(SettingStateType::disabled);
        // The argument true also asks the delegate to select exposure bias. The queued ISO and
        // shutter blocks have not run yet at this point.
        self.updateManualSettingStates(true);
    });
}
