/*
 * Draws a round shutter from two sibling circles, a ring and a disc, and answers touches on two
 * separate paths. The raw touch handlers only recolour the disc, while the tap recogniser runs the
 * stored action. didConstruct builds the recogniser and the view tree, and layoutSubviews sizes
 * everything from the height of the bounds. The recogniser starts disabled and has to exist before
 * setSingleTapAction can enable it, so an action is set after didConstruct.
 */
#include "controls/CaptureButton.h"

#include "platform/ui/Animation.h"
#include "platform/ui/SystemColors.h"

#include <QPointer>

CaptureButton::CaptureButton(QWidget* parent)
    : ui::Control(parent), imageView_(new ui::ImageView()), outerButtonView_(new ui::View()),
      insideButtonView_(new ui::View()) {}

QColor CaptureButton::pressedColor() {
    return QColor::fromRgbF(1, 0, 0, 0.7f);
}

QColor CaptureButton::normalColor() {
    return Qt::white;
}

QColor CaptureButton::imageTint() {
    return QColor::fromRgbF(0.8f, 0, 0, 1);
}

// Both setup steps are virtual, so they run here and not in the constructor, where a derived
// class's override would not be reached.
void CaptureButton::didConstruct() {
    setupGestures();
    setupViews();
}

void CaptureButton::setupViews() {
    // Ring and disc clip to their circles.
    outerButtonView_->setClipsToBounds(true);
    outerButtonView_->setBackgroundColor(ui::SystemColors::clear());
    outerButtonView_->setBorderColor(QColor::fromRgbF(1, 1, 1, 0.5f));
    outerButtonView_->setBorderWidth(ringBorderWidth);
    // Ring, disc and image take no touches themselves, which leaves them to the button that holds
    // the handlers and the recogniser.
    outerButtonView_->setUserInteractionEnabled(false);
    addSubview(outerButtonView_);

    insideButtonView_->setClipsToBounds(true);
    insideButtonView_->setBackgroundColor(normalColor());
    insideButtonView_->setBorderColor(ui::SystemColors::clear());
    insideButtonView_->setBorderWidth(1);
    insideButtonView_->setUserInteractionEnabled(false);
    addSubview(insideButtonView_);

    imageView_->setContentMode(ui::ContentMode::scaleAspectFit);
    imageView_->setTintColor(imageTint());
    imageView_->setClipsToBounds(true);
    imageView_->setUserInteractionEnabled(false);
    insideButtonView_->addSubview(imageView_);
}

void CaptureButton::setupGestures() {
    singleTapGestureRecognizer_ =
        new ui::TapGestureRecognizer([this](ui::GestureRecognizer&) { onSingleTap(); });
    singleTapGestureRecognizer_->setNumberOfTapsRequired(1);
    singleTapGestureRecognizer_->setEnabled(false);
    addGestureRecognizer(singleTapGestureRecognizer_);
}

void CaptureButton::setSingleTapAction(Action action) {
    singleTapAction_ = std::move(action);
    if (singleTapGestureRecognizer_)
        singleTapGestureRecognizer_->setEnabled(static_cast<bool>(singleTapAction_));
}

void CaptureButton::onSingleTap() {
    if (singleTapAction_) singleTapAction_(*this);
}

void CaptureButton::layoutSubviews() {
    // The ring is a circle as wide as the button is high, the disc inside it
    // (the disc sits beside the ring, not in it, so the ring's clip leaves
    // it alone).
    const QRectF b = bounds();
    // The width only moves the centre. At a height of 100 the ring is 100 wide, the disc 88 and
    // the image 35.2, placed 26.4 in from the disc's edges because its frame is relative to the
    // disc.
    const double ring = b.height();
    const QPointF c = b.center();
    outerButtonView_->setFrame(QRectF(c.x() - ring / 2, c.y() - ring / 2, ring, ring));
    const double disc = ring * discScale;
    insideButtonView_->setFrame(QRectF(c.x() - disc / 2, c.y() - disc / 2, disc, disc));
    const double image = disc * imageScale;
    imageView_->setFrame(QRectF((disc - image) / 2, (disc - image) / 2, image, image));
    outerButtonView_->setCornerRadius(ring / 2);
    insideButtonView_->setCornerRadius(disc / 2);
}

void CaptureButton::touchesBegan(const ui::Touches&) {
    insideButtonView_->setBackgroundColor(pressedColor());
}

void CaptureButton::touchesMoved(const ui::Touches&) {}

void CaptureButton::touchesEnded(const ui::Touches&) {
    // The fade outlasts this call, so the closure holds a guarded pointer and skips a disc
    // destroyed in the meantime.
    QPointer<ui::View> disc(insideButtonView_);
    ui::animate(fadeDuration, [disc] {
        if (disc) disc->setBackgroundColor(normalColor());
    });
}

void CaptureButton::touchesCancelled(const ui::Touches& touches) {
    // Without this a cancelled touch would leave the disc red.
    touchesEnded(touches);
}
