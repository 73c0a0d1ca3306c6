/*
 * Stacks a title and an image around the middle of a button and sorts touches into single tap,
 * double tap and long press. Gestures reach the owner by two routes: the single tap is sent as a
 * control event, the other two call stored actions. The touch handlers drive only the highlight.
 * The plain helpers supply the basic measures, from which the two rectangles and the intrinsic
 * size are worked out.
 */
#include "controls/CenteredButton.h"

#include "controls/LayoutFunctions.h"

#include <algorithm>

CenteredButton::CenteredButton(QWidget* parent) : HighlightingButton(parent), titleLabel_(new ui::Label()) {}

void CenteredButton::didConstruct() {
    HighlightingButton::didConstruct();
    setupGestures();
    setupViews();
}

void CenteredButton::setupGestures() {
    longPressRecognizer_ = new ui::LongPressGestureRecognizer([this](ui::GestureRecognizer& r) {
        // A long press reports several states while the finger is down; testing for began runs the
        // action once per press.
        if (r.state() == ui::GestureRecognizer::State::began && longPressAction_) longPressAction_();
    });
    addGestureRecognizer(longPressRecognizer_);
    singleTapGestureRecognizer_ = new ui::TapGestureRecognizer(
        [this](ui::GestureRecognizer&) { sendActions(ui::ControlEvent::touchUpInside); });
    addGestureRecognizer(singleTapGestureRecognizer_);
    doubleTapGestureRecognizer_ = new ui::TapGestureRecognizer([this](ui::GestureRecognizer&) {
        if (doubleTapAction_) doubleTapAction_();
    });
    doubleTapGestureRecognizer_->setNumberOfTapsRequired(2);
    addGestureRecognizer(doubleTapGestureRecognizer_);
    // Without this link the first tap of a double tap would also send touch-up-inside. The price
    // is that a single tap is reported a little late.
    singleTapGestureRecognizer_->requireToFail(doubleTapGestureRecognizer_);
}

void CenteredButton::setupViews() {
    titleLabel_->setTextAlignment(Qt::AlignCenter);
    titleLabel_->setUserInteractionEnabled(false);
    addSubview(titleLabel_);
    titleLabel_->setFrame(QRectF(QPointF(0, 0), titleLabel_->intrinsicContentSize()));
    imageView()->setContentMode(ui::ContentMode::scaleAspectFit);
    addShadow(*imageView(), Qt::black, 1);
}

void CenteredButton::setTitle(const QString& title) {
    titleLabel_->setText(title);
    // The title's height enters both the intrinsic size and the title's position, so a new text
    // needs both calls.
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

double CenteredButton::plainTitleHeight(QSizeF size) const {
    if (!titleLabel_->hasText()) return 0;
    return std::min(size.height(), titleLabel_->sizeThatFits(QSizeF(size.width(), size.height())).height());
}

double CenteredButton::plainImageWidth(QSizeF size) const {
    return std::min(size.width(), imageView()->image().size().width());
}

QSizeF CenteredButton::plainIntrinsicSize() const {
    const QSizeF image = imageView()->image().size();
    const QSizeF title = titleLabel_->hasText() ? titleLabel_->intrinsicContentSize() : QSizeF(0, 0);
    return QSizeF(image.width() + title.width(), std::max(image.height(), title.height()));
}

QRectF CenteredButton::titleRect(QSizeF size) const {
    const double w = size.width();
    const double h = size.height();
    // In a size of 60 by 100 with a text 12 high, the band starts at 38 and is 30 high. With no
    // text it starts at the middle.
    return QRectF(0, h / 2 - plainTitleHeight(size), w, 0.3 * h);
}

QRectF CenteredButton::imageRect(QSizeF size) const {
    const double w = plainImageWidth(size);
    // In a size of 60 by 100, an image 24 wide gives x 18, y 50, width 24 and height 23. A wider
    // image is held to the full 60.
    return QRectF((size.width() - w) / 2, size.height() / 2, w, 0.23 * size.height());
}

QSizeF CenteredButton::intrinsicContentSize() const {
    const QSizeF plain = plainIntrinsicSize();
    if (imageView()->image().isNull()) return plain;
    // The height of 1e9 stands for no limit, so the title is measured in full at the plain width.
    // An image of 24 by 24 and a title of 40 by 12 give a plain width of 64 and, stacked, a height
    // of 36.
    const double title =
        titleLabel_->hasText() ? titleLabel_->sizeThatFits(QSizeF(plain.width(), 1e9)).height() : 0;
    return QSizeF(plain.width(), imageView()->image().size().height() + title);
}

void CenteredButton::layoutSubviews() {
    const QSizeF size = bounds().size();
    titleLabel_->setFrame(titleRect(size));
    imageView()->setFrame(imageRect(size));
}

void CenteredButton::touchesBegan(const ui::Touches&) {
    highlight();
}

void CenteredButton::touchesMoved(const ui::Touches&) {}

void CenteredButton::touchesEnded(const ui::Touches&) {
    fadeBack();
}

void CenteredButton::touchesCancelled(const ui::Touches& touches) {
    touchesEnded(touches);
}
