#include "controls/CenteredButton.h"

#include "controls/LayoutFunctions.h"

#include <algorithm>

CenteredButton::CenteredButton(QWidget* parent) : HighlightingButton(parent) {}

void CenteredButton::didConstruct() {
    HighlightingButton::didConstruct();
    setupGestures();
    setupViews();
}

void CenteredButton::setupGestures() {
    longPressRecognizer_ = new ui::LongPressGestureRecognizer([this](ui::GestureRecognizer& r) {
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
    singleTapGestureRecognizer_->requireToFail(doubleTapGestureRecognizer_);
}

void CenteredButton::setupViews() {
    imageView()->setContentMode(ui::ContentMode::scaleAspectFit);
    addShadow(*imageView(), Qt::black, 1);
}

void CenteredButton::layoutSubviews() {
    // The image sits just below the middle, as the legacy layout had it.
    const QRectF b = bounds();
    const QSizeF image = imageView()->image().size();
    const double h = 0.23 * b.height();
    const double w = image.isEmpty() ? h : std::min(b.width(), h * image.width() / image.height());
    imageView()->setFrame(QRectF((b.width() - w) / 2, b.height() / 2, w, h));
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
