/*
 * Draws and switches a two-state control whose state is the control's own selected flag. A tap
 * reaches onSingleTap(), which picks setOn() or setOff() from that flag and then reports the
 * change. The touch handlers run beside this and change the background only, so the press
 * highlight says nothing about the state.
 */
#include "controls/ToggleButton.h"

#include "controls/CustomButton.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Font.h"
#include "platform/ui/SystemColors.h"

#include <QPointer>

ToggleButton::ToggleButton(QWidget* parent)
    : ui::Control(parent), imageView_(new ui::ImageView()), textLabel_(new ui::Label()),
      selectedOnImage_(ui::Image::named("checkbox-on")), selectedOffImage_(ui::Image::named("checkbox-off")) {
}

void ToggleButton::didConstruct() {
    singleTapGestureRecognizer_ =
        new ui::TapGestureRecognizer([this](ui::GestureRecognizer& r) { onSingleTap(r); });
    singleTapGestureRecognizer_->setNumberOfTapsRequired(1);
    addGestureRecognizer(singleTapGestureRecognizer_);
    // setupViews() is virtual and runs from here, not from the constructor, where a subclass's
    // override would not be reached.
    setupViews();
}

void ToggleButton::setupViews() {
    imageView_->setContentMode(ui::ContentMode::scaleAspectFit);
    imageView_->setTintColor(ui::SystemColors::lightGray());
    imageView_->setImage(selectedOffImage_);
    addSubview(imageView_);
    textLabel_->setFont(ui::font("AvenirNext-Medium", 11));
    textLabel_->setTextColor(Qt::white);
    addSubview(textLabel_);
}

void ToggleButton::setImageMargin(double margin) {
    imageMargin_ = margin;
    setNeedsLayout();
}

void ToggleButton::setLabelPosition(LabelPosition position) {
    labelPosition_ = position;
    setNeedsLayout();
}

// The flag and the image change at once; only the tint is animated, over half a second.
// isSelected() is therefore right as soon as this returns.
void ToggleButton::setOn() {
    setSelected(true);
    imageView_->setImage(selectedOnImage_);
    QPointer<ui::ImageView> image(imageView_);
    ui::animate(stateAnimationDuration, [image] { image->setTintColor(CustomButton::selectedTintColor()); });
}

void ToggleButton::setOff() {
    setSelected(false);
    imageView_->setImage(selectedOffImage_);
    QPointer<ui::ImageView> image(imageView_);
    ui::animate(stateAnimationDuration, [image] { image->setTintColor(CustomButton::normalTintColor()); });
}

void ToggleButton::onSingleTap(ui::GestureRecognizer&) {
    if (!isEnabled()) return;
    if (isSelected())
        setOff();
    else
        setOn();
    // Sent after the switch, so a handler that reads isSelected() gets the new state.
    sendActions(ui::ControlEvent::valueChanged);
}

void ToggleButton::layoutSubviews() {
    const double w = bounds().width();
    const double cy = bounds().center().y();
    const double m = imageMargin_;
    // The label must take its text's size first, because its width goes into the centre computed
    // below.
    textLabel_->sizeToFit();
    const double l = textLabel_->frame().width();
    imageView_->setBoundsSize(QSizeF(imageSide, imageSide));
    // With a margin of 25 and a width of 200, the image spans 25 to 45 and the label starts at 2 *
    // 25 + 20 = 70. The other branch mirrors this from the right edge: the image spans 155 to 175
    // and the label ends at 130.
    if (labelPosition_ == LabelPosition::right) {
        imageView_->setCenter(QPointF(imageSide / 2 + m, cy));
        textLabel_->setCenter(QPointF(l / 2 + 2 * m + imageSide, cy));
    } else {
        imageView_->setCenter(QPointF(w - imageSide / 2 - m, cy));
        textLabel_->setCenter(QPointF(w - l / 2 - 2 * m - imageSide, cy));
    }
}

void ToggleButton::touchesBegan(const ui::Touches&) {
    setBackgroundColor(CustomButton::touchHighlightColor());
}

void ToggleButton::touchesEnded(const ui::Touches&) {
    QPointer<ToggleButton> self(this);
    ui::animate(CustomButton::touchFadeDuration,
                [self] { self->setBackgroundColor(CustomButton::restingBackgroundColor()); });
}

void ToggleButton::touchesCancelled(const ui::Touches& touches) {
    // A cancelled touch fades the highlight like a lifted one, and neither path switches the
    // toggle.
    touchesEnded(touches);
}
