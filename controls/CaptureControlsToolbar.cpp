/*
 * Builds a row of five buttons, lays them out by fixed shares of the width and turns each tap into
 * one call on a weakly held delegate. The four side buttons share setupButton, and the capture
 * button, being of another class, is set up on its own. Tap closures hold a guarded pointer to the
 * toolbar and go through send, with switch camera starting its spin on the way. Rotation and spin
 * act on different views, so neither overwrites the other.
 */
#include "controls/CaptureControlsToolbar.h"

#include "platform/ui/Animation.h"

#include <QPointer>

#include <numbers>

CaptureControlsToolbar::CaptureControlsToolbar(QWidget* parent)
    : ui::View(parent), previewButton_(new CustomButton()), timerButton_(new CustomButton()),
      captureButton_(new CaptureButton()), flashButton_(new CustomButton()),
      switchCameraButton_(new CustomButton()) {}

void CaptureControlsToolbar::didConstruct() {
    // The order of these calls is not the order on screen: layoutSubviews places the buttons left
    // to right by its own table.
    setupPreviewButton();
    setupTimerButton();
    setupSwitchCameraButton();
    setupFlashButton();
    setupCaptureButton();
}

void CaptureControlsToolbar::send(Call call) {
    // The lock keeps the delegate alive until the call returns. With no delegate, or one already
    // gone, the tap is dropped.
    if (auto delegate = delegate_.lock()) ((*delegate).*call)();
}

void CaptureControlsToolbar::setupButton(CustomButton* button, const char* icon, ui::ContentMode mode,
                                         CustomButton::Action tap) {
    // This has to come before setSingleTapAction, which enables only a recogniser that already
    // exists; one created later would start disabled.
    button->ensureConstructed();
    button->imageView()->setImage(ui::Image::named(icon));
    button->imageView()->setContentMode(mode);
    button->setMaxContentViewSize(QSizeF(maxContentSide, maxContentSide));
    button->setHighlightContentView(true);
    button->setSingleTapAction(std::move(tap));
    addSubview(button);
}

void CaptureControlsToolbar::setupPreviewButton() {
    QPointer<CaptureControlsToolbar> self(this);
    setupButton(previewButton_, "button-border", ui::ContentMode::scaleAspectFill, [self](CustomButton&) {
        if (self) self->send(&CaptureControlsToolbarDelegate::previewButtonTapped);
    });
    // These follow setupButton because the button's own setup gives the image a radius of 4, which
    // would otherwise replace this one. Clipping cuts off what aspect fill pushes past the frame.
    previewButton_->imageView()->setCornerRadius(previewCornerRadius);
    previewButton_->imageView()->setClipsToBounds(true);
}

void CaptureControlsToolbar::setupTimerButton() {
    QPointer<CaptureControlsToolbar> self(this);
    setupButton(timerButton_, "timer-off", ui::ContentMode::center, [self](CustomButton&) {
        if (self) self->send(&CaptureControlsToolbarDelegate::timerButtonTapped);
    });
}

void CaptureControlsToolbar::setupSwitchCameraButton() {
    QPointer<CaptureControlsToolbar> self(this);
    setupButton(switchCameraButton_, "camera-switch", ui::ContentMode::center, [self](CustomButton&) {
        if (self) self->switchCameraTapped();
    });
}

void CaptureControlsToolbar::setupFlashButton() {
    QPointer<CaptureControlsToolbar> self(this);
    setupButton(flashButton_, "flash-off", ui::ContentMode::center, [self](CustomButton&) {
        if (self) self->send(&CaptureControlsToolbarDelegate::flashButtonTapped);
    });
}

void CaptureControlsToolbar::setupCaptureButton() {
    captureButton_->ensureConstructed();
    // The button starts with an empty image, so only the ring and the disc show.
    captureButton_->imageView()->setImage(ui::Image());
    captureButton_->imageView()->setContentMode(ui::ContentMode::scaleAspectFit);
    QPointer<CaptureControlsToolbar> self(this);
    captureButton_->setSingleTapAction([self](CaptureButton&) {
        if (self) self->send(&CaptureControlsToolbarDelegate::captureButtonTapped);
    });
    addSubview(captureButton_);
}

void CaptureControlsToolbar::switchCameraTapped() {
    // Every tap spins the icon half a turn from its rest position.
    QPointer<ui::ImageView> icon(switchCameraButton_->imageView());
    // The icon is still at half a turn after an earlier tap, so it first jumps back unanimated.
    // Without that, a second tap would animate from half a turn to half a turn and nothing would
    // move.
    ui::performWithoutAnimation([icon] { icon->setTransform(ui::Transform::identity()); });
    ui::animate(spinDuration, [icon] {
        if (icon) icon->setTransform(ui::Transform::identity().rotated(std::numbers::pi));
    });
    // The delegate is told right after the spin is started, without waiting for the animation to
    // finish.
    send(&CaptureControlsToolbarDelegate::switchCameraButtonTapped);
}

void CaptureControlsToolbar::rotateButtons(double angle) {
    const ui::Transform turn = ui::Transform::makeRotation(angle);
    // Side buttons turn their content view, not the image view that switchCameraTapped spins, so a
    // spin leaves this angle in place. The capture button turns only its image, as its circles
    // look the same at any angle.
    for (CustomButton* b : {previewButton_, timerButton_, flashButton_, switchCameraButton_})
        b->contentView()->setTransform(turn);
    captureButton_->imageView()->setTransform(turn);
}

void CaptureControlsToolbar::layoutSubviews() {
    const double w = bounds().width();
    const double h = bounds().height();
    double x = 0;
    const std::pair<ui::View*, double> row[] = {{previewButton_, previewWidth},
                                                {timerButton_, timerWidth},
                                                {captureButton_, captureWidth},
                                                {flashButton_, flashWidth},
                                                {switchCameraButton_, switchCameraWidth}};
    // The shares add up to 1. At a width of 400 the buttons start at 0, 60, 140, 260 and 340, and
    // the capture button, 120 wide, is centred at 200.
    for (const auto& [button, share] : row) {
        button->setFrame(QRectF(x, 0, w * share, h));
        x += w * share;
    }
    // The capture button's centre is the row's, whatever the rounding above.
    captureButton_->setCenter(QPointF(w / 2, h / 2));
}
