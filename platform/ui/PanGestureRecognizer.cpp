/*
 * Recognises a drag by following the mean position of the fingers. The translation is a carried
 * part plus the centroid's distance from a baseline; whenever the set of fingers changes, the
 * movement so far is folded into the carried part and the baseline is taken anew. Timed samples of
 * the translation give the velocity.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include <QLineF>

#include <chrono>

namespace ui {

PanGestureRecognizer::PanGestureRecognizer(Action action) : GestureRecognizer(std::move(action)) {}

QPointF PanGestureRecognizer::currentCentroid() const {
    QPointF sum;
    if (touches().empty()) return sum;
    for (const Touch& t : touches())
        sum += t.windowLocation;
    return sum / static_cast<double>(touches().size());
}

// With (10, 0) carried, a baseline of (100, 50) and the centroid at (130, 50), the result is (40,
// 0). Positions are window coordinates, whichever widget is passed.
QPointF PanGestureRecognizer::translation(const QWidget*) const {
    if (touches().empty()) return accumulated_;
    return accumulated_ + (currentCentroid() - baseline_);
}

void PanGestureRecognizer::setTranslation(QPointF translation, const QWidget*) {
    accumulated_ = translation;
    baseline_ = currentCentroid();
    // Old samples go, or the jump to the new value would count as speed.
    samples_.clear();
    sample();
}

// The mean speed between the oldest and newest kept samples; zero with fewer than two, or when no
// time lies between them.
QPointF PanGestureRecognizer::velocity(const QWidget*) const {
    if (samples_.size() < 2) return {};
    const auto& [t0, p0] = samples_.front();
    const auto& [t1, p1] = samples_.back();
    const double dt = std::chrono::duration<double>(t1 - t0).count();
    if (dt <= 0) return {};
    return (p1 - p0) / dt;
}

void PanGestureRecognizer::sample() {
    const dispatch::TimePoint now = dispatch::now();
    samples_.emplace_back(now, translation());
    // Drops samples older than the window but keeps two, the least velocity() can work with.
    while (samples_.size() > 2 &&
           std::chrono::duration<double>(now - samples_.front().first).count() > velocityWindow)
        samples_.pop_front();
}

void PanGestureRecognizer::rebase() {
    // Called after the set of fingers changed: keep the translation steady.
    baseline_ = currentCentroid();
}

void PanGestureRecognizer::touchesBegan(const Touches& touches) {
    const int count = static_cast<int>(this->touches().size());
    // Too many fingers fail the gesture only before it has begun; later ones are folded in below.
    if (count > maximumTouches_ && state() == State::possible) {
        setState(State::failed);
        return;
    }
    if (count == static_cast<int>(touches.size())) {
        // First fingers down.
        accumulated_ = {};
        samples_.clear();
    } else {
        // Fold the movement so far into the carried translation, measured with
        // the fingers as they were.
        QPointF before;
        int n = 0;
        for (const Touch& t : this->touches()) {
            bool isNew = false;
            for (const Touch& added : touches)
                isNew = isNew || added.identifier == t.identifier;
            if (!isNew) {
                before += t.windowLocation;
                ++n;
            }
        }
        // With a baseline at x 100 and the finger at 130, 30 is carried. A second finger at 200
        // moves the baseline to 165, and the translation still reads 30.
        if (n > 0) accumulated_ += before / n - baseline_;
    }
    rebase();
    sample();
}

void PanGestureRecognizer::touchesMoved(const Touches&) {
    sample();
    const int count = static_cast<int>(touches().size());
    if (state() == State::possible) {
        // The finger count must be in range and the distance beyond the hysteresis; until then the
        // state stays possible.
        if (count >= minimumTouches_ && count <= maximumTouches_ &&
            QLineF(QPointF(), translation()).length() > hysteresis)
            setState(State::began);
        return;
    }
    setState(State::changed);
}

void PanGestureRecognizer::touchesEnded(const Touches& ended) {
    sample();
    // touches() still contains the lifted fingers here, hence the subtraction and the filtering
    // below.
    const int remaining = static_cast<int>(touches().size() - ended.size());
    if (remaining > 0) {
        // Carry the translation over to the fingers that stay.
        accumulated_ = translation();
        QPointF sum;
        int n = 0;
        for (const Touch& t : touches()) {
            bool gone = false;
            for (const Touch& e : ended)
                gone = gone || e.identifier == t.identifier;
            if (!gone) {
                sum += t.windowLocation;
                ++n;
            }
        }
        // n cannot be 0, as at least one finger remains.
        baseline_ = sum / n;
        if ((state() == State::began || state() == State::changed) && remaining < minimumTouches_)
            setState(State::ended);
        return;
    }
    accumulated_ = translation();
    // A lift before the threshold was passed fails the gesture instead of ending it.
    if (state() == State::began || state() == State::changed)
        setState(State::ended);
    else
        setState(State::failed);
}

// With no fingers down, translation() and velocity() both read zero after this.
void PanGestureRecognizer::reset() {
    baseline_ = {};
    accumulated_ = {};
    samples_.clear();
}

} // namespace ui
