// Bringing every control that mirrors a setting back in line with the store
// and the current camera.
#include "screen/UIController.h"

#include "controls/BottomToolbar.h"
#include "controls/CaptureControlsToolbar.h"
#include "controls/CustomButton.h"
#include "controls/GridView.h"
#include "controls/LevelsView.h"
#include "controls/TopToolbar.h"
#include "controls/ZoomSliderView.h"
#include "core/CameraController.h"
#include "imaging/Renderer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Slider.h"

#include <algorithm>

namespace {

/// A Bool setting, or the fallback while the store is not linked.
bool readBool(const Settings* store, const char* key, bool fallback) {
    return store ? store->boolValue(key, fallback) : fallback;
}

/// An enumerated setting: the fallback when the store, the key or an Int is
/// missing; nothing for an Int outside the enumeration (the control stays).
template <class E> std::optional<E> readEnum(const Settings* store, const char* key, E fallback) {
    const std::int64_t raw =
        store ? store->integerValue(key, static_cast<int>(fallback)) : static_cast<int>(fallback);
    if (raw < std::numeric_limits<int>::min() || raw > std::numeric_limits<int>::max()) return std::nullopt;
    return fromRaw<E>(static_cast<int>(raw));
}

} // namespace

MediaType UIController::displayedFormat(MediaType stored, const std::vector<MediaType>& offered) {
    const auto has = [&](MediaType type) {
        return std::find(offered.begin(), offered.end(), type) != offered.end();
    };
    if (has(stored)) return stored;
    if (has(MediaType::heic)) return MediaType::heic;
    if (has(MediaType::jpg)) return MediaType::jpg;
    return stored;
}

bool UIController::zoomSliderAllowed() const {
    const auto store = settings();
    if (!readBool(store.get(), "zoom", false)) return false;
    if (!(zoomSliderView->slider()->maximumValue() > 1)) return false;
    capture::DeviceType type = capture::DeviceType::builtInWideAngleCamera;
    if (const auto delegate = delegate_.lock())
        if (const auto camera = delegate->cameraController())
            if (const auto device = camera->captureDevice.value()) type = device->deviceType();
    // The dual and the TrueDepth camera take the slider's place; the
    // dual-wide camera keeps it.
    return type != capture::DeviceType::builtInDualCamera &&
           type != capture::DeviceType::builtInTrueDepthCamera;
}

void UIController::refreshControls() {
    const auto store = settings();
    const Settings* s = store.get();

    histogramView->setHidden(!readBool(s, "histogram", true));
    updateHistogramColor();

    externalLensSelector->setHidden(!readBool(s, "externalLensSelector", false));
    updateExternalLensSelector();

    zoomSliderView->setHidden(!zoomSliderAllowed());

    if (const auto grid = readEnum(s, "grid", GridType::none)) {
        if (gridView->gridType() != *grid) {
            gridView->setGridType(*grid);
            gridView->setNeedsDisplay();
        }
    }
    gridView->levelView()->setHidden(!readBool(s, "levels3D", false));

    if (const auto crop = readEnum(s, "crop", CropType::crop_4x3))
        setIcon(*topToolbar->cropButton(), iconName(*crop));

    if (const auto format = readEnum(s, "format", MediaType::heic)) {
        static const std::vector<MediaType> none;
        setFormatIcon(displayedFormat(*format, currentDeviceData ? currentDeviceData->formatTypes : none));
    }

    CaptureControlsToolbar& capture = *bottomToolbar->captureControlsToolbar();
    if (const auto timer = readEnum(s, "timer", TimerType::off))
        setIcon(*capture.timerButton(), iconName(*timer));
    if (const auto flash = readEnum(s, "flash", FlashType::flashAuto))
        setIcon(*capture.flashButton(), iconName(*flash));

    if (renderingController->renderer)
        renderingController->renderer->isClippingWarningActive.setIfChanged(
            readBool(s, "zebraPattern", false));
}

void UIController::setFormatIcon(MediaType format) {
    setIcon(*topToolbar->formatButton(), iconName(format));
}

void UIController::setIcon(CustomButton& button, const std::string& name) {
    // The same icon again leaves the button alone, so an idle refresh paints
    // nothing.
    const ui::Image& shown = button.imageView()->image();
    if (name.empty() ? shown.isNull() : shown.name() == name) return;
    button.imageView()->setImage(name.empty() ? ui::Image() : ui::Image::named(name));
}
