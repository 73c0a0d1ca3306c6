/*
 * Recognises a press held in place: once the required touches are down a delayed check is
 * scheduled, which begins the gesture unless drift or a lift has failed it first.
 */
#include "platform/ui/LongPressGestureRecognizer.h"

#include <QLineF>

namespace ui {

LongPressGestureRecognizer::LongPressGestureRecognizer(Action action)
    : GestureRecognizer(std::move(action)) {}

void LongPressGestureRecognizer::touchesBegan(const Touches& touches) {
    touchesDown_ += static_cast<int>(touches.size());
    if (state() != State::possible) return;
    if (touchesDown_ > touchesRequired_) {
        setState(State::failed);
        return;
    }
    if (touchesDown_ == touchesRequired_ && !armed_) {
        armed_ = true;
        schedule(dispatch::seconds(minimumPressDuration_), [this] {
            // Checked again on firing, since the press may have failed during the wait.
            if (state() == State::possible && touchesDown_ == touchesRequired_) setState(State::began);
        });
    }
}

void LongPressGestureRecognizer::touchesMoved(const Touches& touches) {
    if (state() == State::possible) {
        // Measured from where the touch started, so slow drift adds up.
        for (const Touch& t : touches)
            if (QLineF(t.startWindowLocation, t.windowLocation).length() > allowableMovement_) {
                setState(State::failed);
                return;
            }
        return;
    }
    setState(State::changed);
}

void LongPressGestureRecognizer::touchesEnded(const Touches& touches) {
    touchesDown_ = std::max(0, touchesDown_ - static_cast<int>(touches.size()));
    if (state() == State::began || state() == State::changed) {
        // Touches added after the start still count: with one required and two down, lifting one
        // leaves 1 and the gesture goes on.
        if (touchesDown_ < touchesRequired_) setState(State::ended);
        return;
    }
    setState(State::failed);
}

void LongPressGestureRecognizer::reset() {
    touchesDown_ = 0;
    armed_ = false;
}

} // namespace ui
