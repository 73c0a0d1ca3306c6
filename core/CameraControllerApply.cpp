// Pushing the current side's manual settings into a device in one
// configuration lock: after a switch, and when the session is started again.

#include "core/CameraController.h"

#include "core/ManualValueRules.h"

#include <cmath>

namespace {

// One infinite or NaN channel rejects the whole set, so a bad conversion never reaches the device
// in part.
bool finiteGains(const capture::WhiteBalanceGains& g) {
    return std::isfinite(g.redGain) && std::isfinite(g.greenGain) && std::isfinite(g.blueGain);
}

} // namespace

// Limits come from the device passed in, so a bias stored under one camera still fits another: 6
// on a device allowing -4 to 4 becomes 4.
float CameraController::clampTargetBias(const capture::CaptureDevice& device, float bias) {
    return ManualRules::clampValue(bias, device.minExposureTargetBias(), device.maxExposureTargetBias());
}

void CameraController::applyManualSettings(const capture::CaptureDevicePtr& device) {
    if (!device) return;
    runDeviceWork([this, device] {
        // The side is looked up when the work runs, not when it was requested; queued work
        // therefore uses whichever side is current by then.
        const auto side = currentSide();
        if (!side) return;
        const auto record = deviceDataManager.deviceData(device, photoOutput_);
        // Held until the lambda returns, so white balance, exposure, bias and focus all change
        // under one lock. A refused lock leaves the device untouched.
        const auto lock = lockDevice(*device);
        if (!lock) return;
        auto& m = *side->manualSettingsData;
        auto& d = *device;
        using S = SettingStateType;
        using capture::ExposureMode;
        using capture::FocusMode;
        using capture::WhiteBalanceMode;

        switch (m.whiteBalanceState.value()) {
        case S::manual:
            // Both capabilities are required. Lacking either, the device keeps its present white
            // balance mode rather than falling back to automatic.
            if (d.isWhiteBalanceModeSupported(WhiteBalanceMode::locked) &&
                d.isLockingWhiteBalanceWithCustomDeviceGainsSupported()) {
                const auto gains =
                    d.deviceWhiteBalanceGainsFor({static_cast<float>(m.whiteBalanceValue.value()),
                                                  static_cast<float>(m.whiteBalanceTintValue.value())});
                // A conversion that gives no number leaves the white balance alone.
                if (finiteGains(gains)) d.setWhiteBalanceModeLocked(clampWhiteBalanceGains(d, gains));
            }
            break;
        case S::disabled:
            break;
        default:
            if (d.isWhiteBalanceModeSupported(WhiteBalanceMode::continuousAutoWhiteBalance))
                d.setWhiteBalanceMode(WhiteBalanceMode::continuousAutoWhiteBalance);
            else if (d.isWhiteBalanceModeSupported(WhiteBalanceMode::autoWhiteBalance))
                d.setWhiteBalanceMode(WhiteBalanceMode::autoWhiteBalance);
            break;
        }

        const S iso = m.isoState.value();
        const S shutter = m.shutterState.value();
        const bool isoAuto = iso == S::auto_ || iso == S::selected;
        const bool shutterAuto = shutter == S::auto_ || shutter == S::selected;
        // Exposure is automatic only when both halves are. With ISO manual at 400 and the shutter
        // on auto_, the next branch runs and sends the stored duration along with ISO 400, because
        // custom mode takes the pair together. If neither half is manual and they are not both
        // automatic, the exposure mode stays as it is.
        if (isoAuto && shutterAuto) {
            if (d.isExposureModeSupported(ExposureMode::continuousAutoExposure))
                d.setExposureMode(ExposureMode::continuousAutoExposure);
            else if (d.isExposureModeSupported(ExposureMode::autoExpose))
                d.setExposureMode(ExposureMode::autoExpose);
        } else if ((iso == S::manual || shutter == S::manual) &&
                   record->hasExposureMode(ExposureMode::custom)) {
            const auto format = d.activeFormat();
            if (format) {
                // The stored ISO may exceed this format's range: 3200 with a maximum of 1600 is
                // sent as 1600. The stored value itself is not changed.
                const float isoValue = ManualRules::clampValue(static_cast<float>(m.isoValue.value()),
                                                               format->minISO(), format->maxISO());
                d.setExposureModeCustom(customExposureDuration(*format, m.exposureDurationValue.value()),
                                        isoValue);
            }
        }

        // Sent whichever exposure branch ran, even when none did.
        d.setExposureTargetBias(clampTargetBias(d, m.evBiasValue.value()));

        // Manual focus without lens-position support changes nothing, since the automatic branches
        // below belong to the outer condition. Every state other than manual, disabled included,
        // takes those branches.
        if (m.focusState.value() == S::manual) {
            if (d.isFocusModeSupported(FocusMode::locked) &&
                d.isLockingFocusWithCustomLensPositionSupported())
                d.setFocusModeLocked(ManualRules::clampValue(m.lensPositionValue.value(), 0.0f, 1.0f));
        } else if (d.isFocusModeSupported(FocusMode::continuousAutoFocus)) {
            d.setFocusMode(FocusMode::continuousAutoFocus);
        } else if (d.isFocusModeSupported(FocusMode::autoFocus)) {
            d.setFocusMode(FocusMode::autoFocus);
        }
    });
}
