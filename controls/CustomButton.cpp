/*
 * Shows a label and an image stacked in a centred square and runs up to three actions: tap, double
 * tap and long press. didConstruct builds recognisers and views; after that, setting an action
 * switches its recogniser on and clearing it switches it off. Touches tint the background of the
 * highlight target, and the double tap and long press flash the same target after their action.
 * Layout sizes the square first and then fits the stack into it, and a change in the stack's size
 * comes back through ContentView as a new layout.
 */
#include "controls/CustomButton.h"

#include "controls/LayoutFunctions.h"
#include "controls/QtColor.h"
#include "core/Constants.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Font.h"
#include "platform/ui/SystemColors.h"

#include <QPointer>

#include <algorithm>

namespace {
// The button places the stack in the content square by the stack's size, so
// a change of that size lays the button out.
class ContentView : public ui::View {
protected:
    // Without this a new text or image would keep the frame worked out for the old one until
    // something else asked for a layout. There is no superview yet while setupViews is still
    // filling the stack.
    void subviewIntrinsicContentSizeDidChange(ui::View*) override {
        if (ui::View* button = superview()) button->setNeedsLayout();
    }
};
} // namespace

CustomButton::CustomButton(QWidget* parent)
    : ui::Control(parent), stackView_(new ui::StackView()), contentView_(new ContentView()),
      imageView_(new ui::ImageView()), textLabel_(new ui::Label()) {}

QColor CustomButton::selectedTintColor() {
    return ui::SystemColors::red();
}
QColor CustomButton::normalTintColor() {
    return ui::SystemColors::lightGray();
}
QColor CustomButton::touchHighlightColor() {
    return QColor::fromRgbF(1, 1, 1, 0.1f);
}
QColor CustomButton::restingBackgroundColor() {
    return ui::SystemColors::clear();
}
QColor CustomButton::doubleTapFlashColor() {
    return qColor(Constants::Color::whiteHalf);
}
QColor CustomButton::longPressFlashColor() {
    return qColor(Constants::Color::lightRed);
}

void CustomButton::didConstruct() {
    setupGestures();
    setupViews();
}

void CustomButton::setupViews() {
    imageView_->setContentMode(ui::ContentMode::scaleAspectFit);
    // White is the starting tint. It stays until setSelectedTint or setNormalTint is called, and
    // the normal tint is light gray, not white.
    imageView_->setTintColor(Qt::white);
    imageView_->setClipsToBounds(true);
    imageView_->setCornerRadius(4);
    imageView_->setBorderWidth(1);
    // The border has a width but no visible colour, so giving it a colour is enough to show it.
    imageView_->setBorderColor(ui::SystemColors::clear());
    addShadow(*imageView_, Qt::black, 1);

    textLabel_->setFont(ui::font("AvenirNext-Medium", 10));
    textLabel_->setTextColor(Qt::white);
    textLabel_->setTextAlignment(Qt::AlignHCenter);
    textLabel_->setNumberOfLines(2);
    addShadow(*textLabel_, Qt::black, 1);

    stackView_->setAxis(ui::StackView::Axis::vertical);
    stackView_->setAlignment(ui::StackView::Alignment::fill);
    stackView_->setDistribution(ui::StackView::Distribution::fillEqually);
    stackView_->addArrangedSubview(textLabel_);
    stackView_->addArrangedSubview(imageView_);

    contentView_->setClipsToBounds(true);
    contentView_->setCornerRadius(10);
    contentView_->addSubview(stackView_);

    addSubview(contentView_);
}

void CustomButton::setupGestures() {
    longPressRecognizer_ =
        new ui::LongPressGestureRecognizer([this](ui::GestureRecognizer& r) { onLongPress(r); });
    // All three recognisers start disabled and wait for their setters, so a gesture without an
    // action is not listened for.
    longPressRecognizer_->setEnabled(false);
    addGestureRecognizer(longPressRecognizer_);

    singleTapGestureRecognizer_ =
        new ui::TapGestureRecognizer([this](ui::GestureRecognizer& r) { onSingleTap(r); });
    singleTapGestureRecognizer_->setNumberOfTapsRequired(1);
    doubleTapGestureRecognizer_ =
        new ui::TapGestureRecognizer([this](ui::GestureRecognizer& r) { onDoubleTap(r); });
    doubleTapGestureRecognizer_->setNumberOfTapsRequired(2);
    singleTapGestureRecognizer_->setEnabled(false);
    doubleTapGestureRecognizer_->setEnabled(false);
    addGestureRecognizer(singleTapGestureRecognizer_);
    addGestureRecognizer(doubleTapGestureRecognizer_);
    // A single tap fires only once the double-tap window has passed.
    singleTapGestureRecognizer_->requireToFail(doubleTapGestureRecognizer_);
}

void CustomButton::setLabelPosition(LabelPosition position) {
    labelPosition_ = position;
    // The stack shows its views in the order they were added, so both are taken out and put back
    // in the wanted order.
    for (QWidget* view : stackView_->arrangedSubviews())
        stackView_->removeArrangedSubview(view);
    if (position == LabelPosition::top) {
        stackView_->addArrangedSubview(textLabel_);
        stackView_->addArrangedSubview(imageView_);
    } else {
        stackView_->addArrangedSubview(imageView_);
        stackView_->addArrangedSubview(textLabel_);
    }
    setNeedsLayout();
}

void CustomButton::setLongPressAction(Action action) {
    longPressAction_ = std::move(action);
    // Before didConstruct there is no recogniser to enable; the action is then only stored. The
    // other two setters work the same way.
    if (longPressRecognizer_) longPressRecognizer_->setEnabled(static_cast<bool>(longPressAction_));
}

void CustomButton::setDoubleTapAction(Action action) {
    doubleTapAction_ = std::move(action);
    if (doubleTapGestureRecognizer_)
        doubleTapGestureRecognizer_->setEnabled(static_cast<bool>(doubleTapAction_));
}

void CustomButton::setSingleTapAction(Action action) {
    singleTapAction_ = std::move(action);
    if (singleTapGestureRecognizer_)
        singleTapGestureRecognizer_->setEnabled(static_cast<bool>(singleTapAction_));
}

void CustomButton::setMaxContentViewSize(QSizeF size) {
    maxContentViewSize_ = size;
    setNeedsLayout();
}

void CustomButton::layoutSubviews() {
    const QSizeF size = bounds().size();
    // The square takes the smallest of the four lengths and never goes below 0. A button of 60 by
    // 80 with a maximum of 44 by 44 gets a side of 44 at (8, 18); a button of 30 by 80 gets a side
    // of 30.
    const double side = std::max(0.0, std::min({maxContentViewSize_.width(), size.width(),
                                                maxContentViewSize_.height(), size.height()}));
    const QPointF c = bounds().center();
    contentView_->setFrame(QRectF(c.x() - side / 2, c.y() - side / 2, side, side));

    // Empty parts are hidden before the stack is measured below, so the measurement sees the
    // current visibility.
    textLabel_->setHidden(!textLabel_->hasText());
    imageView_->setHidden(imageView_->image().isNull());

    // The stack stands in the middle of the square, no larger than it.
    const QSizeF fit = stackView_->sizeThatFits(QSizeF(side, side));
    // If the stack wants 20 by 60 in a square of 44, it gets 20 by 44 and stands at (12, 0).
    const QSizeF stack(std::min(fit.width(), side), std::min(fit.height(), side));
    stackView_->setFrame(
        QRectF((side - stack.width()) / 2, (side - stack.height()) / 2, stack.width(), stack.height()));
    // Places the label and the image in this same pass, with the frame just set.
    stackView_->layoutSubviews();
}

// Touch tint and flashes both ask here, so they colour the same view: the centred square or the
// whole button.
ui::View* CustomButton::highlightTarget() {
    return highlightContentView_ ? contentView_ : this;
}

bool CustomButton::acts() const {
    // A disabled button ignores gestures unless actsWhenDisabled_ is set. The three gesture
    // handlers check this before running an action.
    return isEnabled() || actsWhenDisabled_;
}

void CustomButton::onSingleTap(ui::GestureRecognizer&) {
    if (!acts()) return;
    if (singleTapAction_) singleTapAction_(*this);
}

void CustomButton::onDoubleTap(ui::GestureRecognizer&) {
    if (!acts()) return;
    // The action is the owner's code and may destroy the button. The guarded pointer is taken
    // beforehand so that flash is not called on a button that is gone.
    QPointer<CustomButton> self(this);
    if (doubleTapAction_) doubleTapAction_(*this);
    if (self) flash(doubleTapFlashColor());
}

void CustomButton::onLongPress(ui::GestureRecognizer& sender) {
    // Later states of the same press are ignored, so the action and the flash happen once, while
    // the finger is still down.
    if (sender.state() != ui::GestureRecognizer::State::began || !acts()) return;
    QPointer<CustomButton> self(this);
    if (longPressAction_) longPressAction_(*this);
    if (self) flash(longPressFlashColor());
}

void CustomButton::flash(const QColor& color) {
    // The target is fixed when the flash starts, so the completion restores the very view that was
    // coloured, even if highlightContentView_ changes in between.
    QPointer<ui::View> target(highlightTarget());
    ui::animateSpring(
        flashDuration, 0, flashDamping, 0, [target, color] { target->setBackgroundColor(color); },
        [target](bool) {
            // The spring ends on the flash colour; this step puts the background back to clear.
            // The view may have been destroyed by then, hence the test.
            if (target) target->setBackgroundColor(restingBackgroundColor());
        });
}

void CustomButton::setSelectedTint() {
    imageView_->setTintColor(selectedTintColor());
}

void CustomButton::setNormalTint() {
    imageView_->setTintColor(normalTintColor());
}

// The button keeps its touches to itself (the base control does not track
// them).
void CustomButton::touchesBegan(const ui::Touches&) {
    // The tint appears at once and depends neither on acts() nor on an action being set. Only the
    // way back, in touchesEnded, is animated.
    highlightTarget()->setBackgroundColor(touchHighlightColor());
}

void CustomButton::touchesEnded(const ui::Touches&) {
    QPointer<ui::View> target(highlightTarget());
    ui::animate(touchFadeDuration, [target] { target->setBackgroundColor(restingBackgroundColor()); });
}

void CustomButton::touchesCancelled(const ui::Touches& touches) {
    // A cancelled touch fades out like a finished one; otherwise the highlight would stay on.
    touchesEnded(touches);
}
