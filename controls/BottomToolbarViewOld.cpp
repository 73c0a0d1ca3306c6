/*
 * Wires buttons that are handed in from outside to a BottomToolbarDelegate. Each button setter
 * stores its button and passes it to configureManual or configureTouch, which set the highlight
 * and replace the tap action. A tap then runs one of the on...Pressed methods, which mostly go
 * through send, while double taps and long presses of the manual buttons go to send directly. The
 * preview tap opens the photo review instead, and the camera switch also spins its icon. Corner
 * radii and the capture button's highlight wait for layoutSubviews, where the sizes are known.
 */
#include "controls/BottomToolbarViewOld.h"

#include "controls/LayoutFunctions.h"
#include "controls/PhotoReviewPresenter.h"
#include "controls/QtColor.h"
#include "core/Constants.h"
#include "platform/ui/Animation.h"
#include "platform/ui/SystemColors.h"

#include <numbers>

namespace {
// The highlight view may be the button itself or another view around it; the button is clear when
// idle and gray when selected.
template <class Button> void setHighlight(Button* button, ui::View* view) {
    button->setHighlightView(view);
    button->setNormalColor(Qt::transparent);
    button->setSelectedColor(qColor(Constants::Color::highlightGray));
}
} // namespace

BottomToolbarViewOld::BottomToolbarViewOld(QWidget* parent) : ui::View(parent) {}

// Locks the weak delegate for the length of the call; with no delegate left, the gesture is
// dropped.
void BottomToolbarViewOld::send(Call call) {
    if (auto delegate = delegate_.lock()) call(*delegate);
}

// Connects the three gestures of a manual button. The tap arrives as a member function, the other
// two as calls on the delegate. A null button is allowed and leaves nothing to configure, so a
// setter can be used to clear its field.
void BottomToolbarViewOld::configureManual(CenteredButton* button, void (BottomToolbarViewOld::*pressed)(),
                                           Call doubleTapped, Call longPressed) {
    if (!button) return;
    button->ensureConstructed();
    // The highlight covers the button's superview, which is read once, here: the button has to be
    // in its place in the view tree before it is handed to its setter.
    setHighlight(button, button->superview());
    // The button keeps these actions and may outlive this view, so they hold a guarded pointer and
    // do nothing once the view is gone.
    QPointer<BottomToolbarViewOld> self(this);
    button->setDoubleTapAction([self, doubleTapped] {
        if (self) self->send(doubleTapped);
    });
    button->setLongPressAction([self, longPressed] {
        if (self) self->send(longPressed);
    });
    // Clears earlier tap actions first, so that setting the same button twice does not report each
    // tap twice. Tap actions that others added to the button before are removed as well.
    button->removeActions(ui::ControlEvent::touchUpInside);
    button->addAction(ui::ControlEvent::touchUpInside, [self, pressed](ui::Control&) {
        if (self) (self.data()->*pressed)();
    });
}

// The variant for the capture row: the button is its own highlight view, and only the plain tap is
// connected.
void BottomToolbarViewOld::configureTouch(TouchButton* button, void (BottomToolbarViewOld::*pressed)()) {
    if (!button) return;
    button->ensureConstructed();
    setHighlight(button, button);
    QPointer<BottomToolbarViewOld> self(this);
    button->removeActions(ui::ControlEvent::touchUpInside);
    button->addAction(ui::ControlEvent::touchUpInside, [self, pressed](ui::Control&) {
        if (self) (self.data()->*pressed)();
    });
}

void BottomToolbarViewOld::setWbButton(CenteredButton* button) {
    wbButton_ = button;
    configureManual(
        button, &BottomToolbarViewOld::onWhiteBalanceButtonPressed,
        [](BottomToolbarDelegate& d) { d.whiteBalanceButtonDoubleTapped(); },
        [](BottomToolbarDelegate& d) { d.whiteBalanceButtonLongPressed(); });
}

void BottomToolbarViewOld::setIsoButton(CenteredButton* button) {
    isoButton_ = button;
    configureManual(
        button, &BottomToolbarViewOld::onIsoButtonPressed,
        [](BottomToolbarDelegate& d) { d.isoButtonDoubleTapped(); },
        [](BottomToolbarDelegate& d) { d.isoButtonLongPressed(); });
}

void BottomToolbarViewOld::setEvButton(CenteredButton* button) {
    evButton_ = button;
    configureManual(
        button, &BottomToolbarViewOld::onEvBiasButtonPressed,
        [](BottomToolbarDelegate& d) { d.evButtonDoubleTapped(); },
        [](BottomToolbarDelegate& d) { d.evButtonLongPressed(); });
}

void BottomToolbarViewOld::setShutterButton(CenteredButton* button) {
    shutterButton_ = button;
    configureManual(
        button, &BottomToolbarViewOld::onShutterButtonPressed,
        [](BottomToolbarDelegate& d) { d.shutterButtonDoubleTapped(); },
        [](BottomToolbarDelegate& d) { d.shutterButtonLongPressed(); });
}

void BottomToolbarViewOld::setFocusButton(CenteredButton* button) {
    focusButton_ = button;
    configureManual(
        button, &BottomToolbarViewOld::onFocusButtonPressed,
        [](BottomToolbarDelegate& d) { d.focusButtonDoubleTapped(); },
        [](BottomToolbarDelegate& d) { d.focusButtonLongPressed(); });
}

void BottomToolbarViewOld::setCaptureButton(TouchButton* button) {
    // Its highlight view becomes the container at layout.
    captureButton_ = button;
    // Gives the button the common clear and gray colours first; layoutSubviews replaces them with
    // white and red once the container is there too.
    configureTouch(button, &BottomToolbarViewOld::onCaptureButtonPressed);
}

void BottomToolbarViewOld::setCaptureButtonSubContainer(ui::View* view) {
    captureButtonSubContainer_ = view;
    if (view) {
        const ui::Image texture = ui::Image::named("texture");
        // If the image cannot be loaded, the view keeps the background it had.
        if (texture) view->setBackgroundPattern(texture);
    }
}

void BottomToolbarViewOld::setPreviewButton(TouchButton* button) {
    previewButton_ = button;
    configureTouch(button, &BottomToolbarViewOld::onPreviewButtonPressed);
}

void BottomToolbarViewOld::setFlashButton(TouchButton* button) {
    flashButton_ = button;
    configureTouch(button, &BottomToolbarViewOld::onFlashButtonPressed);
}

void BottomToolbarViewOld::setTimerButton(TouchButton* button) {
    timerButton_ = button;
    configureTouch(button, &BottomToolbarViewOld::onTimerButtonPressed);
}

void BottomToolbarViewOld::setCameraSwitchButton(TouchButton* button) {
    cameraSwitchButton_ = button;
    configureTouch(button, &BottomToolbarViewOld::onCameraSwitchButtonPressed);
}

void BottomToolbarViewOld::onWhiteBalanceButtonPressed() {
    send([](BottomToolbarDelegate& d) { d.whiteBalanceButtonTapped(); });
}
void BottomToolbarViewOld::onIsoButtonPressed() {
    send([](BottomToolbarDelegate& d) { d.isoButtonTapped(); });
}
void BottomToolbarViewOld::onEvBiasButtonPressed() {
    send([](BottomToolbarDelegate& d) { d.evButtonTapped(); });
}
void BottomToolbarViewOld::onShutterButtonPressed() {
    send([](BottomToolbarDelegate& d) { d.shutterButtonTapped(); });
}
void BottomToolbarViewOld::onFocusButtonPressed() {
    send([](BottomToolbarDelegate& d) { d.focusButtonTapped(); });
}
void BottomToolbarViewOld::onCaptureButtonPressed() {
    send([](BottomToolbarDelegate& d) { d.captureButtonTapped(); });
}
void BottomToolbarViewOld::onFlashButtonPressed() {
    send([](BottomToolbarDelegate& d) { d.flashButtonTapped(); });
}
void BottomToolbarViewOld::onTimerButtonPressed() {
    send([](BottomToolbarDelegate& d) { d.timerButtonTapped(); });
}

// Asks the delegate for the presenter rather than sending previewButtonTapped. Nothing happens
// when the delegate or the presenter is gone, or when the camera screen is not on top.
void BottomToolbarViewOld::onPreviewButtonPressed() {
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    PhotoReviewPresenter* presenter = delegate->photoReviewPresenter();
    if (presenter && presenter->isCameraScreenOnTop()) presenter->showPhotoReview();
}

// Spins the icon by half a turn and reports the tap. The icon is first put back to its upright
// position without animation: it still stands at 180 degrees from the last tap, and animating to
// 180 degrees again would show no movement.
void BottomToolbarViewOld::onCameraSwitchButtonPressed() {
    if (cameraSwitchButton_) {
        QPointer<ui::ImageView> icon(cameraSwitchButton_->imageView());
        ui::performWithoutAnimation([icon] { icon->setTransform(ui::Transform::identity()); });
        ui::animate(spinDuration, [icon] {
            if (icon) icon->setTransform(ui::Transform::identity().rotated(std::numbers::pi));
        });
    }
    // Sent as soon as the spin has been started, not when it ends, and also when no button is set.
    send([](BottomToolbarDelegate& d) { d.switchCameraButtonTapped(); });
}

void BottomToolbarViewOld::layoutSubviews() {
    // The radius follows the width, so it has to be set again at each layout: a button 50 wide
    // gets 10. Buttons that are not set, or already deleted, are skipped.
    for (TouchButton* b :
         {previewButton_.data(), timerButton_.data(), flashButton_.data(), cameraSwitchButton_.data()})
        if (b) b->setCornerRadius(0.2 * b->bounds().width());
    // Needs both the button and its container, so it is done here, where the order in which they
    // were set no longer matters. The whole container then lights up instead of the button alone.
    if (captureButton_ && captureButtonContainer_) {
        captureButton_->setHighlightView(captureButtonContainer_);
        captureButton_->setNormalColor(Qt::white);
        captureButton_->setSelectedColor(ui::SystemColors::red());
    }
    // These radii follow the height, not the width: a container 80 high gets 24.
    for (ui::View* v : {captureButtonContainer_.data(), captureButtonSubContainer_.data()})
        if (v) v->setCornerRadius(0.3 * v->bounds().height());
    if (captureButtonSubContainer_) addShadow(*captureButtonSubContainer_, Qt::black, 2);
}
