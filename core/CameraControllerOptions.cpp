// What the camera screen may offer, derived from the device, its capability
// record, the format and the manual-setting states; corrections of the crop
// and flash choices are saved at once.

#include "core/CameraController.h"

#include <algorithm>

namespace {

bool isRawFormat(MediaType f) {
    switch (f) {
    case MediaType::dng:
    case MediaType::dng_jpg:
    case MediaType::dng_heic:
    case MediaType::ldng:
    case MediaType::ldng_jpg:
    case MediaType::ldng_heic:
        return true;
    default:
        return false;
    }
}

// The digital zoom does not apply to a Bayer RAW file.
bool isBayerRawFormat(MediaType f) {
    return f == MediaType::dng || f == MediaType::dng_heic || f == MediaType::dng_jpg;
}

constexpr float kSliderZoomCeiling = 10.0f;

} // namespace

void CameraController::updateCropTypes() {
    std::vector<CropType> allowed;
    if (isRawFormat(currentFormatType())) {
        // RAW files are never cropped, so only the full 4:3 frame is offered.
        currentCropType_.setIfChanged(CropType::crop_4x3);
        if (const auto store = settings()) store->set("crop", rawValue(CropType::crop_4x3));
        allowed = {CropType::crop_4x3};
    } else {
        allowed = {CropType::crop_4x3, CropType::crop_16x9, CropType::crop_3x2, CropType::crop_1x1};
    }
    // The block runs with the controller held, so `this` is alive; it reads
    // the crop then, so two quick updates both show the latest choice.
    toDelegate(
        [this, allowed](CameraControllerDelegate& d) { d.updateCropIcon(allowed, currentCropType()); });
}

void CameraController::updateFlashTypes() {
    const auto side = currentSide();
    const auto input = side ? side->currentDeviceInput() : nullptr;
    if (!input) return;
    auto list = deviceDataManager.deviceData(input->device(), photoOutput_)->flashTypes;
    const auto& manual = *side->manualSettingsData;
    if (manual.isoState.value() == SettingStateType::manual ||
        manual.shutterState.value() == SettingStateType::manual) {
        // A hand-set exposure must not be overridden by the flash's metering.
        std::erase_if(list, [](FlashType t) { return t == FlashType::flashAuto || t == FlashType::flashOn; });
    }
    if (!list.empty() && std::find(list.begin(), list.end(), currentFlashType()) == list.end()) {
        currentFlashType_.setIfChanged(list.front());
        if (const auto store = settings()) store->set("flash", rawValue(list.front()));
    }
    toDelegate([this, list](CameraControllerDelegate& d) { d.updateFlashTypes(list, currentFlashType()); });
}

void CameraController::updateDeviceData() {
    const auto side = currentSide();
    const auto input = side ? side->currentDeviceInput() : nullptr;
    if (!input) return;
    const DeviceDataPtr record = deviceDataManager.deviceData(input->device(), photoOutput_);
    toDelegate([record](CameraControllerDelegate& d) { d.setDeviceData(record); });
}

void CameraController::updateManualSettingStates(bool selectEvBias) {
    const auto side = currentSide();
    if (!side) return;
    updateLockSupport();
    auto settingsData = side->manualSettingsData;
    const std::optional<ManualSettingType> select =
        selectEvBias ? std::optional<ManualSettingType>(ManualSettingType::evBias) : std::nullopt;
    toDelegate([settingsData, select](CameraControllerDelegate& d) {
        d.updateManualSettings(settingsData, select);
    });
}

void CameraController::updateLockSupport() {
    const auto device = captureDevice.value();
    const auto side = currentSide();
    if (!device || !side) return;
    const auto record = deviceDataManager.deviceData(device, photoOutput_);
    auto& m = *side->manualSettingsData;
    using S = SettingStateType;

    // A control the device cannot lock is disabled; one it can lock again
    // comes back as automatic, never straight to manual.
    const auto lockable = [](SyncType<S>& state, bool hasLockedMode, bool canLockCustom) {
        if (hasLockedMode && canLockCustom) {
            if (state.value() == S::disabled) state.setIfChanged(S::auto_);
        } else {
            state.setIfChanged(S::disabled);
        }
    };
    lockable(m.whiteBalanceState, record->hasWhiteBalanceMode(capture::WhiteBalanceMode::locked),
             device->isLockingWhiteBalanceWithCustomDeviceGainsSupported());
    lockable(m.focusState, record->hasFocusMode(capture::FocusMode::locked),
             device->isLockingFocusWithCustomLensPositionSupported());

    if (record->hasExposureMode(capture::ExposureMode::custom)) {
        if (m.isoState.value() == S::disabled && m.shutterState.value() == S::disabled) {
            m.isoState.setIfChanged(S::auto_);
            m.shutterState.setIfChanged(S::auto_);
            m.evBiasState.setIfChanged(S::manual);
        }
    } else {
        m.isoState.setIfChanged(S::disabled);
        m.shutterState.setIfChanged(S::disabled);
        m.evBiasState.setIfChanged(S::manual);
    }
}

void CameraController::updateZoomRange(bool reset) {
    const auto device = captureDevice.value();
    if (!device) return;
    const double largest = device->maxAvailableVideoZoomFactor();
    const double smallest = device->minAvailableVideoZoomFactor();
    if (largest - smallest >= 1 && !isBayerRawFormat(currentFormatType())) {
        if (reset) setZoom(1);
        // The slider's float maximum, not the capability record's whole one.
        const float sliderMaxZoom = std::min(static_cast<float>(largest), kSliderZoomCeiling);
        toDelegate(
            [sliderMaxZoom, reset](CameraControllerDelegate& d) { d.updateZoomRange(sliderMaxZoom, reset); });
    } else {
        setZoom(static_cast<float>(smallest));
        toDelegate([](CameraControllerDelegate& d) { d.updateZoomRange(1, false); });
    }
}

void CameraController::updateTrackingState() {
    const bool tracking = trackedFaceID.value() != -1 || lastObservation() != nullptr;
    toDelegate([tracking](CameraControllerDelegate& d) { d.showTrackingMessage(tracking); });
}
