/*
 * Recognises taps by counting the fingers that are down, the most down at once, and the taps
 * completed. A tap is judged when its last finger lifts; if more taps are needed, a timer fails
 * the recogniser unless the next one starts in time.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include <QLineF>

namespace ui {

TapGestureRecognizer::TapGestureRecognizer(Action action) : GestureRecognizer(std::move(action)) {}

void TapGestureRecognizer::touchesBegan(const Touches& touches) {
    if (waitingForNextTap_) {
        waitingForNextTap_ = false;
        // Makes the pending timer stale, so it can't fail the tap that has just begun.
        ++tapToken_;
        if (QLineF(firstTapLocation_, touches.front().windowLocation).length() > maximumTapDistance) {
            setState(State::failed);
            return;
        }
    }
    if (tapsCompleted_ == 0 && touchesDown_ == 0) firstTapLocation_ = touches.front().windowLocation;
    touchesDown_ += static_cast<int>(touches.size());
    // The peak is kept because fingers may lift one by one: a two-finger tap goes 2, 1, 0 and
    // still counts as two.
    mostTouchesThisTap_ = std::max(mostTouchesThisTap_, touchesDown_);
    if (mostTouchesThisTap_ > touchesRequired_) setState(State::failed);
}

void TapGestureRecognizer::touchesMoved(const Touches& touches) {
    for (const Touch& t : touches) {
        if (QLineF(t.startWindowLocation, t.windowLocation).length() > allowableMovement) {
            setState(State::failed);
            return;
        }
    }
}

void TapGestureRecognizer::touchesEnded(const Touches& touches) {
    // The lifting position may differ from the last move, so the distance is checked once more.
    touchesMoved(touches);
    if (state() != State::possible) return;
    // A finger held as long as a long press is no tap, also where no long
    // press is offered.
    for (const Touch& t : touches) {
        if (t.timestamp - t.startTimestamp > dispatch::seconds(maximumTapDuration)) {
            setState(State::failed);
            return;
        }
    }
    touchesDown_ = std::max(0, touchesDown_ - static_cast<int>(touches.size()));
    if (touchesDown_ > 0) return;
    if (mostTouchesThisTap_ != touchesRequired_) {
        setState(State::failed);
        return;
    }
    mostTouchesThisTap_ = 0;
    ++tapsCompleted_;
    if (tapsCompleted_ >= tapsRequired_) {
        setState(State::ended);
        return;
    }
    waitingForNextTap_ = true;
    // The timer acts only if its token is still current; a new tap or reset() raises the counter
    // and so disarms it.
    const unsigned token = ++tapToken_;
    schedule(dispatch::seconds(maximumTapInterval), [this, token] {
        if (waitingForNextTap_ && tapToken_ == token) setState(State::failed);
    });
}

void TapGestureRecognizer::reset() {
    tapsCompleted_ = 0;
    touchesDown_ = 0;
    mostTouchesThisTap_ = 0;
    waitingForNextTap_ = false;
    ++tapToken_;
}

} // namespace ui
