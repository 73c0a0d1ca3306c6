// Zoom, flash, torch with its level, and the focus-peaking switch.

#include "core/CameraController.h"

#include "core/ManualValueRules.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kZoomCeiling = 10.0;
// The torch never gets exactly 0 (that is "off") or 1.
constexpr float kTorchMin = 0.000001f;
constexpr float kTorchMax = 0.999999f;
} // namespace

void CameraController::setZoom(float value) {
    runDeviceWork([this, value] {
        const auto device = captureDevice.value();
        if (!device) return;
        const auto lock = lockDevice(*device);
        if (!lock) return;
        const double base = std::min(device->maxAvailableVideoZoomFactor(), kZoomCeiling);
        // Exponential: the slider's ends give 1x and base x, its middle the
        // square root of base. With base 1 the exponent is not a number and
        // the factor stays at the minimum.
        const float exponent = (value - 1.0f) / static_cast<float>(base - 1.0);
        const double factor = std::pow(base, static_cast<double>(exponent));
        device->setVideoZoomFactor(
            ManualRules::clampValue(factor, device->minAvailableVideoZoomFactor(), base));
    });
}

float CameraController::zoomSliderValue() const {
    const auto device = captureDevice.value();
    if (!device) return 1;
    const double base = std::min(device->maxAvailableVideoZoomFactor(), kZoomCeiling);
    if (!(base > 1)) return 1;
    const double factor = std::clamp(device->videoZoomFactor.value(), 1.0, base);
    return static_cast<float>(1 + (base - 1) * std::log(factor) / std::log(base));
}

void CameraController::setFlashType(FlashType type) {
    currentFlashType_.setIfChanged(type);
    if (const auto store = settings()) store->set("flash", rawValue(type));
    const bool torch = type == FlashType::torchOn;
    setTorch(torch, torch ? currentTorchLevel() : 100);
}

void CameraController::setTorch(bool on, int level) {
    runDeviceWork([this, on, level] {
        const auto side = currentSide();
        const auto input = side ? side->currentDeviceInput() : nullptr;
        if (!input) return;
        // The side's own camera, which may differ from captureDevice while a
        // switch is under way.
        const auto& device = input->device();
        if (!device->isTorchModeSupported(on ? capture::TorchMode::on : capture::TorchMode::off)) return;
        const auto lock = lockDevice(*device);
        if (!lock) return;
        if (on) {
            const float brightness = std::clamp(static_cast<float>(level) * 0.01f, kTorchMin, kTorchMax);
            device->setTorchModeOn(brightness); // an overheated torch stays off; nothing to tell
        } else {
            device->setTorchMode(capture::TorchMode::off);
        }
    });
}

void CameraController::toggleFocusPeaking() {
    doUseFocusPeaking.setIfChanged(!doUseFocusPeaking.value());
    if (const auto store = settings()) store->set("focusPeaking", doUseFocusPeaking.value());
    toDelegate([this](CameraControllerDelegate& d) {
        d.showMessage(std::string("Focus peaking is ") + (doUseFocusPeaking.value() ? "ON" : "OFF"));
    });
}
