#include "screen/UIController.h"

#include "controls/LayoutFunctions.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DeviceEnvironment.h"

UIController::UIController(QWidget* parent) : ui::View(parent) {
    setBackgroundColor(Qt::black);
    mainContainer = ui::make<ui::View>();
    addSubview(mainContainer);
    viewfinderContainer = ui::make<ui::View>();
    mainContainer->addSubview(viewfinderContainer);

    renderingController = ui::make<RenderingController>();
    viewfinderContainer->addSubview(renderingController);
    // Dark until the session reports that it runs.
    renderingController->setAlpha(0);

    histogramView = ui::make<HistogramView>();
    viewfinderContainer->addSubview(histogramView);
    setupInteractions();
}

UIController::~UIController() = default;

void UIController::setSettings(std::weak_ptr<Settings> settings) {
    settings_ = settings;
    renderingController->setSettings(std::move(settings));
}

void UIController::layoutSubviews() {
    const QRectF b = bounds();
    mainContainer->setFrame(b);
    const bool phone = ui::DeviceEnvironment::current().isPhone();
    const double bottom = phone ? bottomAreaHeight() : 0;
    viewfinderContainer->setFrame(QRectF(0, 0, b.width(), std::max(0.0, b.height() - bottom)));
    renderingController->setFrame(viewfinderContainer->bounds());
    histogramView->setFrame(QRectF(histogramMargin, histogramMargin, histogramWidth, histogramHeight));
    layoutInteractionViews();
}

void UIController::showViewfinderBody() {
    ui::animate(
        viewfinderFadeDuration, [this] { renderingController->setAlpha(1); },
        [this](bool) {
            if (viewfinderShown_ && renderingController->alpha() == 1) viewfinderShown_();
        });
}

void UIController::hideViewfinderBody() {
    ui::animate(viewfinderFadeDuration, [this] { renderingController->setAlpha(0); });
}

void UIController::updateHistogram(const Histogram& histogram) {
    histogramView->setHistogram(histogram);
}

// Filled as their controls are placed.
void UIController::blinkViewfinder() {}
void UIController::layoutViewfinder() {}
void UIController::refreshControls() {}
void UIController::updatePreviewImage(const std::optional<QImage>&) {}
void UIController::showCountdown(int) {}
void UIController::updateCountdown(int) {}
void UIController::hideCountdown() {}
void UIController::updateLensSwitcher(const std::vector<capture::DeviceType>&, capture::DeviceType) {}
void UIController::showExposureModeMessage(const std::string&) {}
void UIController::updateCropIcon(const std::vector<CropType>&, CropType) {}
void UIController::updateFlashIcon(const std::vector<FlashType>&, FlashType) {}
void UIController::updateZoomSlider(float, bool) {}
void UIController::showTrackingMessage(bool) {}
void UIController::setManualValueText(ManualSettingType, double) {}
void UIController::setFormatIcon(MediaType) {}
void UIController::updateLevel(const sensors::Acceleration&) {}
void UIController::rotateInterface(capture::VideoOrientation) {}
