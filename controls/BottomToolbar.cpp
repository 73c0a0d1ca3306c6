/*
 * Builds a panel of three stacked bars, sizes them by fixed shares of its height and relays their
 * calls. The constructor only allocates the bars; setupViews, run from didConstruct, completes
 * each one, makes the panel its delegate and adds it as a subview. A gesture then comes back as a
 * delegate method here and goes through forward, which locks delegate_ for the length of the call
 * and drops the call when the owner is gone. The preview tap takes another path and ends in
 * openPreview.
 */
#include "controls/BottomToolbar.h"

#include "controls/PhotoReviewPresenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DeviceEnvironment.h"

#include <QPointer>

BottomToolbar::BottomToolbar(QWidget* parent)
    : ui::View(parent), manualSettingsToolbar_(new ManualSettingsToolbar()),
      selectorsToolbar_(new SelectorsToolbar()), captureControlsToolbar_(new CaptureControlsToolbar()) {}

void BottomToolbar::setupViews() {
    // The bars reach the panel's edges, so without clipping they could cover the corners that are
    // rounded below on anything but a phone.
    setClipsToBounds(true);
    setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.5f));
    if (!ui::DeviceEnvironment::current().isPhone()) setCornerRadius(padCornerRadius);
    setupCaptureControlsToolbar();
    setupSelectorsToolbar();
    setupManualSettingsToolbar();
}

void BottomToolbar::setupCaptureControlsToolbar() {
    captureControlsToolbar_->ensureConstructed();
    // The bar gets a weak pointer, so it does not keep alive the panel that holds it. The other
    // two bars are connected in the same way.
    captureControlsToolbar_->setDelegate(anchor_.weak<CaptureControlsToolbarDelegate>());
    addSubview(captureControlsToolbar_);
}

void BottomToolbar::setupSelectorsToolbar() {
    selectorsToolbar_->ensureConstructed();
    selectorsToolbar_->setDelegate(anchor_.weak<SelectorsToolbarDelegate>());
    addSubview(selectorsToolbar_);
}

void BottomToolbar::setupManualSettingsToolbar() {
    manualSettingsToolbar_->ensureConstructed();
    manualSettingsToolbar_->setDelegate(anchor_.weak<ManualSettingsToolbarDelegate>());
    addSubview(manualSettingsToolbar_);
}

// Goes straight to the selectors bar; the panel keeps no copy of its own to hand out later.
void BottomToolbar::setSettings(std::weak_ptr<Settings> settings) {
    selectorsToolbar_->setSettings(std::move(settings));
}

void BottomToolbar::layoutSubviews() {
    const double w = bounds().width();
    const double h = bounds().height();
    // The manual bar is measured down from the top and the other two up from the bottom, so they
    // meet only because the shares add up to 1. A panel 200 high gives heights of 60, 50 and 90,
    // with the manual bar at 0, the selectors at 60 and the capture row at 110. Changing one share
    // alone opens a gap or an overlap.
    const double manual = h * manualSettingsShare;
    const double selectors = h * selectorsShare;
    const double capture = h * captureControlsShare;
    manualSettingsToolbar_->setFrame(QRectF(0, 0, w, manual));
    captureControlsToolbar_->setFrame(QRectF(0, h - capture, w, capture));
    selectorsToolbar_->setFrame(QRectF(0, h - capture - selectors, w, selectors));
}

void BottomToolbar::rotateToolbars(double angle) {
    // The animation blocks hold guarded pointers, so a block that runs after its bar was deleted
    // does nothing.
    QPointer<ManualSettingsToolbar> manual(manualSettingsToolbar_);
    QPointer<CaptureControlsToolbar> capture(captureControlsToolbar_);
    ui::animate(rotationDuration, [manual, angle] {
        if (manual) manual->rotateButtons(angle);
    });
    ui::animate(rotationDuration, [capture, angle] {
        if (capture) capture->rotateButtons(angle);
    });
}

void BottomToolbar::openPreview() {
    // The local shared pointer keeps the owner alive until the presenter has returned. The
    // presenter itself is a plain pointer and may be null, and a tap while another screen covers
    // the camera is ignored.
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    PhotoReviewPresenter* presenter = delegate->photoReviewPresenter();
    if (presenter && presenter->isCameraScreenOnTop()) presenter->showPhotoReview();
}

// Every call of the bars reaches the owner unchanged.
void BottomToolbar::whiteBalanceButtonTapped() {
    // forward calls the owner directly, so the owner has handled the tap before the bar's own call
    // returns.
    forward([](BottomToolbarDelegate& d) { d.whiteBalanceButtonTapped(); });
}
void BottomToolbar::whiteBalanceButtonDoubleTapped() {
    forward([](BottomToolbarDelegate& d) { d.whiteBalanceButtonDoubleTapped(); });
}
void BottomToolbar::whiteBalanceButtonLongPressed() {
    forward([](BottomToolbarDelegate& d) { d.whiteBalanceButtonLongPressed(); });
}
void BottomToolbar::isoButtonTapped() {
    forward([](BottomToolbarDelegate& d) { d.isoButtonTapped(); });
}
void BottomToolbar::isoButtonDoubleTapped() {
    forward([](BottomToolbarDelegate& d) { d.isoButtonDoubleTapped(); });
}
void BottomToolbar::isoButtonLongPressed() {
    forward([](BottomToolbarDelegate& d) { d.isoButtonLongPressed(); });
}
void BottomToolbar::evButtonTapped() {
    forward([](BottomToolbarDelegate& d) { d.evButtonTapped(); });
}
void BottomToolbar::evButtonDoubleTapped() {
    forward([](BottomToolbarDelegate& d) { d.evButtonDoubleTapped(); });
}
void BottomToolbar::evButtonLongPressed() {
    forward([](BottomToolbarDelegate& d) { d.evButtonLongPressed(); });
}
void BottomToolbar::shutterButtonTapped() {
    forward([](BottomToolbarDelegate& d) { d.shutterButtonTapped(); });
}
void BottomToolbar::shutterButtonDoubleTapped() {
    forward([](BottomToolbarDelegate& d) { d.shutterButtonDoubleTapped(); });
}
void BottomToolbar::shutterButtonLongPressed() {
    forward([](BottomToolbarDelegate& d) { d.shutterButtonLongPressed(); });
}
void BottomToolbar::focusButtonTapped() {
    forward([](BottomToolbarDelegate& d) { d.focusButtonTapped(); });
}
void BottomToolbar::focusButtonDoubleTapped() {
    forward([](BottomToolbarDelegate& d) { d.focusButtonDoubleTapped(); });
}
void BottomToolbar::focusButtonLongPressed() {
    forward([](BottomToolbarDelegate& d) { d.focusButtonLongPressed(); });
}
void BottomToolbar::selectorValueSelected(int index, ManualSettingType type) {
    // The index is passed on without a range check, exactly as the selectors bar reported it.
    forward([index, type](BottomToolbarDelegate& d) { d.selectorValueSelected(index, type); });
}
void BottomToolbar::selectorTouchStateChanged(TouchStateType state) {
    forward([state](BottomToolbarDelegate& d) { d.selectorTouchStateChanged(state); });
}
void BottomToolbar::previewButtonTapped() {
    openPreview();
}
void BottomToolbar::timerButtonTapped() {
    forward([](BottomToolbarDelegate& d) { d.timerButtonTapped(); });
}
void BottomToolbar::captureButtonTapped() {
    forward([](BottomToolbarDelegate& d) { d.captureButtonTapped(); });
}
void BottomToolbar::flashButtonTapped() {
    forward([](BottomToolbarDelegate& d) { d.flashButtonTapped(); });
}
void BottomToolbar::switchCameraButtonTapped() {
    forward([](BottomToolbarDelegate& d) { d.switchCameraButtonTapped(); });
}
