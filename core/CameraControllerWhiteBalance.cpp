// White balance: temperature and tint by hand, manual at the device's
// present gains, the grey card, automatic, and the gain limits.

#include "core/CameraController.h"

#include "core/Constants.h"
#include "core/ManualValueRules.h"

#include <cmath>

namespace {
using S = SettingStateType;
constexpr int kTintLimit = 150;

bool finite(const capture::WhiteBalanceGains& g) {
    return std::isfinite(g.redGain) && std::isfinite(g.greenGain) && std::isfinite(g.blueGain);
}
bool finite(const capture::WhiteBalanceTemperatureAndTintValues& v) {
    return std::isfinite(v.temperature) && std::isfinite(v.tint);
}
bool canLockGains(const capture::CaptureDevice& device) {
    return device.isWhiteBalanceModeSupported(capture::WhiteBalanceMode::locked) &&
           device.isLockingWhiteBalanceWithCustomDeviceGainsSupported();
}
} // namespace

capture::WhiteBalanceGains CameraController::clampWhiteBalanceGains(const capture::CaptureDevice& device,
                                                                    capture::WhiteBalanceGains g) {
    const float hi = device.maxWhiteBalanceGain();
    return {ManualRules::clampValue(g.redGain, 1.0f, hi), ManualRules::clampValue(g.greenGain, 1.0f, hi),
            ManualRules::clampValue(g.blueGain, 1.0f, hi)};
}

capture::WhiteBalanceGains CameraController::clampWhiteBalanceGains(capture::WhiteBalanceGains gains) const {
    const auto device = captureDevice.value();
    return device ? clampWhiteBalanceGains(*device, gains) : gains;
}

void CameraController::setWhiteBalance(int temperatureIndex, int tint) {
    runDeviceWork([this, temperatureIndex, tint] {
        const auto side = currentSide();
        const auto device = captureDevice.value();
        if (!side || !device) return;
        const auto record = deviceDataManager.deviceData(device, photoOutput_);
        auto& m = *side->manualSettingsData;
        if (temperatureIndex >= 0)
            m.whiteBalanceValue.setIfChanged(Constants::Manual::whiteBalanceValues.at(
                ManualRules::tableIndex(temperatureIndex, record->whiteBalanceRange)));
        if (tint >= -kTintLimit && tint <= kTintLimit) m.whiteBalanceTintValue.setIfChanged(tint);
        // Both read back, so a tint and a temperature arriving one after the
        // other each lock the device with the latest of both.
        const auto gains =
            device->deviceWhiteBalanceGainsFor({static_cast<float>(m.whiteBalanceValue.value()),
                                                static_cast<float>(m.whiteBalanceTintValue.value())});
        if (!finite(gains) || !canLockGains(*device)) return;
        if (!device->lockForConfiguration()) return;
        device->setWhiteBalanceModeLocked(clampWhiteBalanceGains(*device, gains));
        device->unlockForConfiguration();
    });
}

void CameraController::beginManualWhiteBalance() {
    runDeviceWork([this] {
        const auto device = captureDevice.value();
        const auto side = currentSide();
        if (!device || !side) return;
        auto& m = *side->manualSettingsData;
        if (m.whiteBalanceState.value() == S::manual) return;
        const auto record = deviceDataManager.deviceData(device, photoOutput_);
        if (!record->hasWhiteBalanceMode(capture::WhiteBalanceMode::locked)) return;
        const auto values = device->temperatureAndTintValuesFor(
            clampWhiteBalanceGains(*device, device->deviceWhiteBalanceGains.value()));
        // Checked before the control turns manual, so a conversion that gives
        // no number leaves white balance automatic rather than "manual" at
        // nothing.
        if (!finite(values)) return;
        const auto kelvin = ManualRules::truncateToInt(values.temperature);
        const auto tint = ManualRules::truncateToInt(values.tint);
        if (!kelvin || !tint) return;
        m.whiteBalanceState.setIfChanged(S::manual);
        const int k = static_cast<int>(ManualRules::nearestWhiteBalanceIndex(*kelvin));
        setWhiteBalance(k - record->whiteBalanceRange.min, *tint);
    });
}

void CameraController::applyGrayCardWhiteBalance() {
    runDeviceWork([this] {
        const auto device = captureDevice.value();
        const auto side = currentSide();
        if (!device || !side) return;
        auto& m = *side->manualSettingsData;
        if (m.whiteBalanceState.value() == S::disabled) return;
        const auto record = deviceDataManager.deviceData(device, photoOutput_);
        if (!record->hasWhiteBalanceMode(capture::WhiteBalanceMode::locked)) return;
        const auto values = device->temperatureAndTintValuesFor(
            clampWhiteBalanceGains(*device, device->grayWorldDeviceWhiteBalanceGains()));
        if (!finite(values)) return;
        const auto kelvin = ManualRules::truncateToInt(values.temperature);
        const auto tint = ManualRules::truncateToInt(values.tint);
        if (!kelvin || !tint) return;
        const int entry =
            Constants::Manual::whiteBalanceValues[ManualRules::nearestWhiteBalanceIndex(*kelvin)];
        const auto gains = device->deviceWhiteBalanceGainsFor({static_cast<float>(entry), values.tint});
        if (!finite(gains) || !canLockGains(*device)) return;
        // Stored only once the device has it: the screen must never show a
        // manual white balance the device does not have.
        if (!device->lockForConfiguration()) return;
        device->setWhiteBalanceModeLocked(clampWhiteBalanceGains(*device, gains));
        device->unlockForConfiguration();
        m.whiteBalanceState.setIfChanged(S::manual);
        m.whiteBalanceValue.setIfChanged(entry);
        m.whiteBalanceTintValue.setIfChanged(std::clamp(*tint, -kTintLimit, kTintLimit));
        updateManualSettingStates(false);
    });
}

void CameraController::setAutoWhiteBalance() {
    runDeviceWork([this] {
        const auto device = captureDevice.value();
        const auto side = currentSide();
        if (!device || !side) return;
        if (!device->lockForConfiguration()) return;
        if (device->isWhiteBalanceModeSupported(capture::WhiteBalanceMode::continuousAutoWhiteBalance))
            device->setWhiteBalanceMode(capture::WhiteBalanceMode::continuousAutoWhiteBalance);
        else if (device->isWhiteBalanceModeSupported(capture::WhiteBalanceMode::autoWhiteBalance))
            device->setWhiteBalanceMode(capture::WhiteBalanceMode::autoWhiteBalance);
        side->manualSettingsData->whiteBalanceState.setIfChanged(S::auto_);
        device->unlockForConfiguration();
    });
}
