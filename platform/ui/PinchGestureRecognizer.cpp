/*
 * Turns the distance between the first two touches into a scale and its rate of change.
 * touchesBegan records the starting distance and scale, touchesMoved multiplies that scale by the
 * distance ratio, and reset restores a scale of 1 for the next gesture.
 */
#include "platform/ui/PinchGestureRecognizer.h"

#include <QLineF>

#include <chrono>
#include <cmath>

namespace ui {

PinchGestureRecognizer::PinchGestureRecognizer(Action action) : GestureRecognizer(std::move(action)) {}

double PinchGestureRecognizer::distance() const {
    if (touches().size() < 2) return 0;
    return QLineF(touches()[0].windowLocation, touches()[1].windowLocation).length();
}

void PinchGestureRecognizer::setScale(double scale) {
    scale_ = scale;
    scaleBase_ = scale;
    // Rebases on the current distance, so later moves multiply the new scale. With fewer than two
    // touches this is 0, which touchesMoved ignores until a second finger lands.
    startDistance_ = distance();
}

void PinchGestureRecognizer::touchesBegan(const Touches&) {
    if (touches().size() == 2) {
        startDistance_ = distance();
        scaleBase_ = scale_;
        lastTime_ = dispatch::now();
    }
}

void PinchGestureRecognizer::touchesMoved(const Touches&) {
    if (touches().size() < 2 || startDistance_ <= 0) return;
    const double d = distance();
    // From 100 points apart to 150 with a base of 1, this gives 1.5.
    const double newScale = scaleBase_ * d / startDistance_;
    const dispatch::TimePoint now = dispatch::now();
    const double dt = std::chrono::duration<double>(now - lastTime_).count();
    if (state() == State::possible) {
        if (std::abs(d - startDistance_) > hysteresis) {
            velocity_ = dt > 0 ? (newScale - scale_) / dt : 0;
            scale_ = newScale;
            lastTime_ = now;
            setState(State::began);
        }
        return;
    }
    velocity_ = dt > 0 ? (newScale - scale_) / dt : velocity_;
    scale_ = newScale;
    lastTime_ = now;
    setState(State::changed);
}

void PinchGestureRecognizer::touchesEnded(const Touches& ended) {
    // touches() still counts the lifting fingers here, hence the subtraction.
    const std::size_t remaining = touches().size() - ended.size();
    if (state() == State::began || state() == State::changed) {
        if (remaining < 2) setState(State::ended);
        return;
    }
    if (remaining == 0) setState(State::failed);
}

void PinchGestureRecognizer::reset() {
    startDistance_ = 0;
    scaleBase_ = 1;
    scale_ = 1;
    velocity_ = 0;
}

} // namespace ui
