/*
 * Relays lens and zoom input to the camera side and drives the viewfinder's fade and the
 * histogram. The delegate is held weakly and locked for each call, so input that arrives after it
 * has gone is dropped.
 */
#include "screen/UIController.h"

#include "core/CameraController.h"
#include "platform/ui/Animation.h"

UIController::UIController(QWidget* parent) : ui::View(parent) {
    setupViews();
}

UIController::~UIController() = default;

void UIController::setSettings(std::weak_ptr<Settings> settings) {
    // Copied first, because the move below empties the parameter.
    settings_ = settings;
    renderingController->setSettings(std::move(settings));
}

void UIController::lensSelected(capture::DeviceType deviceType) {
    if (auto delegate = delegate_.lock()) delegate->switchLens(deviceType);
}

void UIController::zoomValueChanged(float value) {
    if (auto delegate = delegate_.lock())
        if (auto camera = delegate->cameraController()) camera->setZoom(value);
}

void UIController::showViewfinderBody() {
    ui::animate(
        viewfinderFadeDuration, [this] { renderingController->setAlpha(1); },
        [this](bool) {
            // The finished flag is ignored and the alpha tested instead, so the observer is not
            // called if hideViewfinderBody has set it back to 0 during the fade.
            if (viewfinderShown_ && renderingController->alpha() == 1) viewfinderShown_();
        });
}

void UIController::hideViewfinderBody() {
    ui::animate(viewfinderFadeDuration, [this] { renderingController->setAlpha(0); });
}

void UIController::updateHistogram(const Histogram& histogram) {
    histogramView->setHistogram(histogram);
}

// Filled by the interactions (manual settings, markers, focus aids).
void UIController::resetFocusAndExposureAreas() {}
void UIController::moveFocusAndExposureAreas(Point) {}
void UIController::selectManualSetting(std::shared_ptr<ManualSettingsData> settings,
                                       std::optional<ManualSettingType>) {
    manualSettings = std::move(settings);
}
void UIController::observePhotoLibrary() {}
