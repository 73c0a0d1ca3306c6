/*
 * Builds four icon buttons through one shared routine and lays them out in pairs from the two
 * edges. Each button is tied to a member function of TopToolbarDelegate, and the delegate is
 * looked up at the moment of the tap, so it may be set or replaced after the buttons are built.
 */
#include "controls/TopToolbar.h"

#include "platform/ui/DeviceEnvironment.h"

#include <QPointer>

TopToolbar::TopToolbar(QWidget* parent)
    : ui::View(parent), settingsButton_(new CustomButton()), cropButton_(new CustomButton()),
      formatButton_(new CustomButton()), gridButton_(new CustomButton()) {}

void TopToolbar::didConstruct() {
    setBackgroundColor(Qt::transparent);
    setupSettingsButton();
    setupCropButton();
    setupGridButton();
    setupFormatButton();
}

void TopToolbar::setupButton(CustomButton* button, const char* icon, Call call) {
    button->ensureConstructed();
    // Icons keep their own size inside the square.
    button->imageView()->setContentMode(ui::ContentMode::center);
    button->imageView()->setImage(ui::Image::named(icon));
    button->setHighlightContentView(true);
    QPointer<TopToolbar> self(this);
    button->setSingleTapAction([self, call](CustomButton&) {
        if (!self) return;
        // The locked pointer keeps the delegate alive during the call; once the delegate has gone,
        // the tap does nothing.
        if (auto delegate = self->delegate_.lock()) ((*delegate).*call)();
    });
    addSubview(button);
}

void TopToolbar::setupSettingsButton() {
    setupButton(settingsButton_, "settings", &TopToolbarDelegate::showSettings);
}
void TopToolbar::setupCropButton() {
    setupButton(cropButton_, "crop-4x3", &TopToolbarDelegate::showCropDialog);
}
void TopToolbar::setupFormatButton() {
    setupButton(formatButton_, "format-dng", &TopToolbarDelegate::showPhotoFormatsDialog);
}
void TopToolbar::setupGridButton() {
    setupButton(gridButton_, "grid", &TopToolbarDelegate::showGridDialog);
}

void TopToolbar::openSettings() {
    // Makes the same delegate call as a tap on the settings button, without going through the
    // button.
    if (auto delegate = delegate_.lock()) delegate->showSettings();
}

void TopToolbar::rotateButtons(double angle) {
    for (CustomButton* b : {settingsButton_, cropButton_, formatButton_, gridButton_})
        b->contentView()->setTransform(ui::Transform::makeRotation(angle));
}

void TopToolbar::layoutSubviews() {
    const bool phone = ui::DeviceEnvironment::current().isPhone();
    const double edge = phone ? phoneEdgeGap : padEdgeGap;
    const double inner = phone ? phoneInnerGap : padInnerGap;
    const double w = bounds().width();
    const double side = bounds().height();
    // On a phone with a strip 375 wide and 44 high, settings starts at 5, crop at 5 + 44 + 5 = 54,
    // grid at 375 - 5 - 44 = 326 and format at 375 - 5 - 88 - 5 = 277.
    settingsButton_->setFrame(QRectF(edge, 0, side, side));
    cropButton_->setFrame(QRectF(edge + side + inner, 0, side, side));
    gridButton_->setFrame(QRectF(w - edge - side, 0, side, side));
    formatButton_->setFrame(QRectF(w - edge - 2 * side - inner, 0, side, side));
}
