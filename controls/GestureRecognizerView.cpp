/*
 * Turns raw gestures on the view into delegate calls with points in the view's coordinates.
 * setupGestures() creates the recognisers and binds each to its handler. Taps, pans and pinches
 * pass their points through clamped(), which holds them inside activeRect_. The delegate is held
 * weakly and locked for each call, so once it is gone gestures are simply dropped.
 */
#include "controls/GestureRecognizerView.h"

#include <algorithm>

GestureRecognizerView::GestureRecognizerView(QWidget* parent) : ui::View(parent) {}

// Each call creates and adds a new set of recognisers, so it should run once per view.
void GestureRecognizerView::setupGestures() {
    longPress_ =
        new ui::LongPressGestureRecognizer([this](ui::GestureRecognizer& r) { handleLongPressGesture(r); });
    addGestureRecognizer(longPress_);
    singleTap_ =
        new ui::TapGestureRecognizer([this](ui::GestureRecognizer& r) { handleSingleTapGesture(r); });
    twoTouchTap_ =
        new ui::TapGestureRecognizer([this](ui::GestureRecognizer& r) { handleTwoTouchTapGesture(r); });
    twoTouchTap_->setNumberOfTouchesRequired(2);
    doubleTap_ =
        new ui::TapGestureRecognizer([this](ui::GestureRecognizer& r) { handleDoubleTapGesture(r); });
    doubleTap_->setNumberOfTapsRequired(2);
    pinch_ = new ui::PinchGestureRecognizer([this](ui::GestureRecognizer& r) { handlePinchGesture(r); });
    pan_ = new ui::PanGestureRecognizer([this](ui::GestureRecognizer& r) { handlePanGesture(r); });
    for (ui::GestureRecognizer* r :
         std::initializer_list<ui::GestureRecognizer*>{singleTap_, twoTouchTap_, doubleTap_, pinch_, pan_})
        addGestureRecognizer(r);
}

// Moves an outside point to the nearest edge and leaves an inside one as it is: with a rectangle
// from 0 to 300 across, x = -20 becomes 0 and x = 340 becomes 300.
QPointF GestureRecognizerView::clamped(QPointF p) const {
    const QRectF& r = activeRect_;
    return QPointF(std::min(std::max(p.x(), r.left()), r.right()),
                   std::min(std::max(p.y(), r.top()), r.bottom()));
}

void GestureRecognizerView::handleSingleTapGesture(ui::GestureRecognizer& r) {
    if (auto delegate = delegate_.lock()) delegate->handleSingleTap(clamped(r.location(this)));
}

std::optional<std::pair<QPointF, QPointF>> GestureRecognizerView::twoPoints(ui::GestureRecognizer& r) const {
    // Fewer than two touches have no second point (it would be the origin,
    // clamped to the image area's corner).
    if (r.numberOfTouches() < 2) return std::nullopt;
    // Touches beyond the first two are ignored.
    return std::pair(clamped(r.locationOfTouch(0, this)), clamped(r.locationOfTouch(1, this)));
}

void GestureRecognizerView::handleTwoTouchTapGesture(ui::GestureRecognizer& r) {
    // A tap whose fingers lifted one at a time keeps only the last one.
    const auto points = twoPoints(r);
    if (!points) return;
    if (auto delegate = delegate_.lock()) delegate->handleTwoPointTap(points->first, points->second);
}

void GestureRecognizerView::handlePinchGesture(ui::GestureRecognizer& r) {
    const auto points = twoPoints(r);
    // A pinch that drops to one finger reports nothing until two are down again.
    if (!points) return;
    if (auto delegate = delegate_.lock()) delegate->handlePinch(points->first, points->second);
}

void GestureRecognizerView::handlePanGesture(ui::GestureRecognizer& r) {
    // A pan cancelled by switching its recogniser off takes part again in
    // the next touches.
    if (r.state() == ui::GestureRecognizer::State::cancelled) {
        // The early return also means that the delegate gets no panEnded() for a cancelled pan, so
        // it cannot rely on every panBegan() being matched.
        r.setEnabled(true);
        return;
    }
    // The lock is held to the end of the handler, so the delegate cannot be destroyed in the
    // middle of the call.
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    const QPointF p = clamped(r.location(this));
    switch (r.state()) {
    case ui::GestureRecognizer::State::began:
        delegate->panBegan(p);
        break;
    case ui::GestureRecognizer::State::changed:
        delegate->panChanged(p);
        break;
    case ui::GestureRecognizer::State::ended:
        delegate->panEnded(p);
        break;
    default:
        break;
    }
}

void GestureRecognizerView::handleDoubleTapGesture(ui::GestureRecognizer&) {
    if (auto delegate = delegate_.lock()) delegate->handleDoubleTap();
}

void GestureRecognizerView::handleLongPressGesture(ui::GestureRecognizer& r) {
    // A long press reports further states as the finger moves and lifts; acting on the first alone
    // gives one call per press.
    if (r.state() != ui::GestureRecognizer::State::began) return;
    if (auto delegate = delegate_.lock()) delegate->handleLongPress(r.location(this));
}
