// Camera (side) and lens switching, and loading the saved settings.

#include "core/CameraController.h"

#include <algorithm>

namespace {
// The unknown case of an option is no choice: it takes the fallback too.
template <class E> E knownOr(E value, E unknown, E fallback) {
    return value == unknown ? fallback : value;
}
} // namespace

void CameraController::switchCamera() {
    runDeviceWork([this] {
        const int previous = currentCamera();
        const int other = previous == static_cast<int>(CameraType::back) ? static_cast<int>(CameraType::front)
                                                                         : static_cast<int>(CameraType::back);
        const auto side = camera(other);
        const auto input = side ? side->currentDeviceInput() : nullptr;
        if (!input) return;
        currentCamera_.setIfChanged(other);
        // The session refused the other side's camera and kept this side's:
        // the controller stays on this side too.
        if (switchLensNow(input->device()->deviceType(), true)) return;
        currentCamera_.setIfChanged(previous);
        if (const auto previousSide = camera(previous)) {
            const auto types = previousSide->inputTypes();
            const auto current = previousSide->currentInput.value();
            toDelegate(
                [types, current](CameraControllerDelegate& d) { d.updateLensSwitcher(types, current); });
        }
    });
}

void CameraController::switchLens(capture::DeviceType type, bool force) {
    runDeviceWork([this, type, force] { switchLensNow(type, force); });
}

bool CameraController::switchLensNow(capture::DeviceType type, bool force) {
    const auto side = currentSide();
    if (!side) return true;
    const capture::DeviceType previousType = side->currentInput.value();
    if (!force && (!side->hasInput(type) || type == previousType)) return true;
    side->currentInput.setIfChanged(type);
    const auto input = side->input(type);
    if (!input) return true;

    const bool wasRunning = videoSession->isRunning.value();
    if (wasRunning) videoSession->stopRunning();
    bool replaced = false;
    {
        // Committed however the swap ends: the activation's start on a
        // global queue waits for this block.
        capture::CaptureSession::Configuration configuration(*videoSession);
        replaced = replaceInput(input);
    }
    if (wasRunning) videoSession->startRunning();

    if (!replaced) {
        // The session kept the old camera: so does the side, and the lens
        // switcher shows the lens actually in use.
        side->currentInput.setIfChanged(previousType);
        const auto types = side->inputTypes();
        toDelegate([types, previousType](CameraControllerDelegate& d) {
            d.updateLensSwitcher(types, previousType);
        });
        return false;
    }

    updateDeviceData();
    updateManualSettingStates(false);
    applyManualSettings(captureDevice.value());
    updateZoomRange(true);
    updateCropTypes();
    updateFlashTypes();
    if (currentFlashType() == FlashType::torchOn) setTorch(true, currentTorchLevel());

    const auto types = side->inputTypes();
    toDelegate([types, type](CameraControllerDelegate& d) { d.updateLensSwitcher(types, type); });
    resetTracking();
    return true;
}

void CameraController::applySavedSettings() {
    const auto store = settings();
    doCalculateHistogram_.setIfChanged(store ? store->boolValue("histogram", true) : true);
    if (store) {
        // Every enumerated choice is checked against its cases before it is
        // used: a stored 9 for "crop" or 42 for "format" never gets further.
        currentCropType_.setIfChanged(
            knownOr(store->enumValue("crop", CropType::crop_4x3), CropType::unknown, CropType::crop_4x3));
        setCurrentFormatType(
            knownOr(store->enumValue("format", MediaType::jpg), MediaType::unknown, MediaType::jpg));
        currentTimerType_.setIfChanged(store->enumValue("timer", TimerType::off));
        currentFlashType_.setIfChanged(knownOr(store->enumValue("flash", FlashType::flashAuto),
                                               FlashType::unknown, FlashType::flashAuto));
        // A level outside 0 ... 100 is limited; one that is no integer at all
        // gives the full level.
        const std::int64_t level = store->integerValue("torchLevel", 100);
        setCurrentTorchLevel(static_cast<int>(std::clamp<std::int64_t>(level, 0, 100)));
    }
    doUseFocusPeaking.setIfChanged(store ? store->boolValue("focusPeaking", false) : false);
    doUseZebraPattern.setIfChanged(store ? store->boolValue("zebraPattern", false) : false);
    doUseStabilization.setIfChanged(store ? store->boolValue("stabilization", true) : true);
    // A refresh keeps the zoom; lens switches reset it themselves.
    updateZoomRange(false);
}
