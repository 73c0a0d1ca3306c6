/*
 * Moves one clamped offset by pan, by eased animation or by deceleration and tells the owner
 * through hooks. onPan applies drags directly and, on release, may start a deceleration or a
 * scroll to the resting offset; tick then advances the flagged motion on the frame timer.
 * setOffset and the start of a drag stop the motion under way first, and settling_ marks an
 * animation whose end counts as the end of deceleration.
 */
#include "platform/ui/HorizontalScroller.h"

#include "platform/ui/Animation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

namespace ui {

HorizontalScroller::HorizontalScroller(QObject* owner, Hooks hooks)
    : owner_(owner), hooks_(std::move(hooks)) {}

HorizontalScroller::~HorizontalScroller() {
    stopTimer();
}

double HorizontalScroller::maximumOffset() const {
    // A negative maximum becomes 0, because std::clamp needs its upper bound not below the lower
    // one; without the hook the strip cannot move.
    return hooks_.maximumOffset ? std::max(0.0, hooks_.maximumOffset()) : 0.0;
}

void HorizontalScroller::applyOffset(double offset) {
    offset = std::clamp(offset, 0.0, maximumOffset());
    if (offset == offset_) return;
    offset_ = offset;
    if (hooks_.didScroll) hooks_.didScroll();
}

void HorizontalScroller::setOffset(double offset, bool animated) {
    stopScrolling();
    offset = std::clamp(offset, 0.0, maximumOffset());
    // An animated scroll to the current offset starts no timer and reports no end, which is why
    // settle reports it itself.
    if (!animated || offset == offset_) {
        applyOffset(offset);
        return;
    }
    animating_ = true;
    animationStart_ = dispatch::now();
    animationFrom_ = offset_;
    animationTo_ = offset;
    startTimer();
}

void HorizontalScroller::settle(double offset) {
    setOffset(offset, true);
    if (animating_) {
        settling_ = true;
    } else if (hooks_.didEndDecelerating) {
        hooks_.didEndDecelerating();
    }
}

void HorizontalScroller::stopScrolling() {
    decelerating_ = false;
    animating_ = false;
    settling_ = false;
    velocity_ = 0;
    stopTimer();
}

void HorizontalScroller::startTimer() {
    if (timer_) return;
    // Restarted here, so the first tick does not count the idle time before it.
    lastTick_ = dispatch::now();
    timer_ = dispatch::makeTimerSource(dispatch::mainQueue());
    QPointer<QObject> owner = owner_;
    // The handler may outlive this object inside a queued run: it checks the
    // owner, whose lifetime bounds ours.
    timer_->setEventHandler([owner, this] {
        if (owner) tick();
    });
    timer_->schedule(dispatch::seconds(frameInterval), dispatch::seconds(frameInterval));
    timer_->resume();
}

void HorizontalScroller::stopTimer() {
    if (!timer_) return;
    timer_->cancel();
    timer_.reset();
}

void HorizontalScroller::tick() {
    const dispatch::TimePoint now = dispatch::now();
    const double dt = std::chrono::duration<double>(now - lastTick_).count();
    lastTick_ = now;
    if (animating_) {
        const double t =
            std::chrono::duration<double>(now - animationStart_).count() / scrollAnimationDuration;
        const double p = easeInOutCurve(std::min(1.0, t));
        applyOffset(animationFrom_ + (animationTo_ - animationFrom_) * p);
        if (t >= 1.0) {
            // Flags and timer are cleared before the hook runs, because the hook may start the
            // next scroll.
            animating_ = false;
            stopTimer();
            const bool settled = std::exchange(settling_, false);
            if (settled) {
                if (hooks_.didEndDecelerating) hooks_.didEndDecelerating();
            } else if (hooks_.didEndScrollingAnimation) {
                hooks_.didEndScrollingAnimation();
            }
        }
        return;
    }
    if (decelerating_) {
        // v(t) = v0 r^(1000 t): moved v0 (r^(1000 dt) - 1) / (1000 ln r).
        const double decay = std::pow(decelerationRate, dt * 1000);
        // A release at 1000 points per second with a 1/60 s frame gives a decay of about 0.846 and
        // moves about 15.3 points, leaving a velocity of about 846.
        const double moved = velocity_ * (decay - 1) / (1000 * std::log(decelerationRate));
        velocity_ *= decay;
        const double target = offset_ + moved;
        const double clamped = std::clamp(target, 0.0, maximumOffset());
        if (clamped != target) velocity_ = 0; // ran into an end
        applyOffset(clamped);
        // Hitting an end set the velocity to 0, so the deceleration finishes in that same tick.
        if (std::abs(velocity_) < stopVelocity) {
            decelerating_ = false;
            velocity_ = 0;
            stopTimer();
            if (hooks_.didEndDecelerating) hooks_.didEndDecelerating();
        }
        return;
    }
    stopTimer();
}

void HorizontalScroller::onPan(PanGestureRecognizer& pan) {
    switch (pan.state()) {
    case GestureRecognizer::State::began:
        stopScrolling();
        dragging_ = true;
        // Follow the finger from here on: the strip does not jump by the
        // distance the pan needed to be recognised.
        dragStartOffset_ = offset_ + pan.translation().x();
        if (hooks_.willBeginDragging) hooks_.willBeginDragging();
        break;
    case GestureRecognizer::State::changed:
        // With offset 100 and a pan recognised at -12, dragStartOffset_ is 88: translation -12
        // still gives 100, and -30 gives 118.
        applyOffset(dragStartOffset_ - pan.translation().x());
        break;
    case GestureRecognizer::State::ended:
    case GestureRecognizer::State::cancelled: {
        dragging_ = false;
        // A finger moving left has negative velocity but raises the offset, hence the sign; a
        // cancelled pan counts as velocity 0.
        const double v = pan.state() == GestureRecognizer::State::ended ? -pan.velocity().x() : 0;
        if (restingOffset_) {
            const double rest = std::clamp(restingOffset_(offset_, v), 0.0, maximumOffset());
            const bool moves = rest != offset_;
            if (hooks_.didEndDragging) hooks_.didEndDragging(moves);
            if (moves) {
                setOffset(rest, true);
                // Set after setOffset, whose stopScrolling clears it.
                settling_ = true;
            }
            break;
        }
        const double maximum = maximumOffset();
        // At offset 0 a velocity of -500 has nowhere to go, while +500 can still decelerate.
        const bool againstEnd = (offset_ <= 0 && v < 0) || (offset_ >= maximum && v > 0);
        const bool decelerate = std::abs(v) >= minimumDecelerationVelocity && !againstEnd;
        if (hooks_.didEndDragging) hooks_.didEndDragging(decelerate);
        if (decelerate) {
            velocity_ = v;
            decelerating_ = true;
            startTimer();
            if (hooks_.willBeginDecelerating) hooks_.willBeginDecelerating();
        }
        break;
    }
    default:
        break;
    }
}

} // namespace ui
