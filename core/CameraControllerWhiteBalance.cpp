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

bool CameraController::applyWhiteBalance(int temperatureIndex, int tint) {
    const auto side = currentSide();
    const auto device = captureDevice.value();
    if (!side || !device) return false;
    const auto record = deviceDataManager.deviceData(device, photoOutput_);
    auto& m = *side->manualSettingsData;
    const int kelvin = temperatureIndex >= 0
                           ? Constants::Manual::whiteBalanceValues.at(
                                 ManualRules::tableIndex(temperatureIndex, record->whiteBalanceRange))
                           : m.whiteBalanceValue.value();
    const int keptTint = tint >= -kTintLimit && tint <= kTintLimit ? tint : m.whiteBalanceTintValue.value();
    const auto gains =
        device->deviceWhiteBalanceGainsFor({static_cast<float>(kelvin), static_cast<float>(keptTint)});
    if (finite(gains) && canLockGains(*device)) {
        const auto lock = lockDevice(*device);
        if (!lock) return false;
        device->setWhiteBalanceModeLocked(clampWhiteBalanceGains(*device, gains));
    }
    // Stored once the device has them (or cannot be locked at all). Runs on
    // the serial queue, so a tint and a temperature arriving one after the
    // other each lock the device with the latest of both.
    m.whiteBalanceValue.setIfChanged(kelvin);
    m.whiteBalanceTintValue.setIfChanged(keptTint);
    return true;
}

void CameraController::setWhiteBalance(int temperatureIndex, int tint) {
    runDeviceWork([this, temperatureIndex, tint] { applyWhiteBalance(temperatureIndex, tint); });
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
        const int k = static_cast<int>(ManualRules::nearestWhiteBalanceIndex(*kelvin));
        // Manual only once the device is locked there: a refused lock leaves
        // the control automatic with the values it had.
        if (!applyWhiteBalance(k - record->whiteBalanceRange.min, *tint)) return;
        m.whiteBalanceState.setIfChanged(S::manual);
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
        {
            const auto lock = lockDevice(*device);
            if (!lock) return;
            device->setWhiteBalanceModeLocked(clampWhiteBalanceGains(*device, gains));
        }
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
        const auto lock = lockDevice(*device);
        if (!lock) return;
        if (device->isWhiteBalanceModeSupported(capture::WhiteBalanceMode::continuousAutoWhiteBalance))
            device->setWhiteBalanceMode(capture::WhiteBalanceMode::continuousAutoWhiteBalance);
        else if (device->isWhiteBalanceModeSupported(capture::WhiteBalanceMode::autoWhiteBalance))
            device->setWhiteBalanceMode(capture::WhiteBalanceMode::autoWhiteBalance);
        side->manualSettingsData->whiteBalanceState.setIfChanged(S::auto_);
    });
}
