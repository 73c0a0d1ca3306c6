#pragma once
// The horizontal scrolling of a strip of content: it follows a pan, keeps
// moving after a quick release and slows down at the platform's fast
// deceleration rate, and runs animated scrolls. The offset stays between 0
// and the owner's maximum. Frames come from a dispatch timer on the main
// queue (60 a second), so the manual scheduler drives it in tests. The value
// dial's strip and the collection view share it. Main thread only.

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/PanGestureRecognizer.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace ui {

class HorizontalScroller {
public:
    /// Velocity kept per millisecond.
    static constexpr double decelerationRate = 0.99;
    static constexpr double scrollAnimationDuration = 0.3;
    static constexpr double frameInterval = 1.0 / 60;
    /// Slower releases come to rest at once.
    static constexpr double minimumDecelerationVelocity = 10;
    static constexpr double stopVelocity = 5;

    /// What the owner hears; every hook may be empty.
    struct Hooks {
        std::function<double()> maximumOffset;
        std::function<void()> didScroll;
        std::function<void()> willBeginDragging;
        std::function<void(bool willDecelerate)> didEndDragging;
        std::function<void()> willBeginDecelerating;
        std::function<void()> didEndDecelerating;
        std::function<void()> didEndScrollingAnimation;
    };

    /// `owner` guards the timer: nothing runs once it is gone.
    HorizontalScroller(QObject* owner, Hooks hooks);
    ~HorizontalScroller();
    HorizontalScroller(const HorizontalScroller&) = delete;
    HorizontalScroller& operator=(const HorizontalScroller&) = delete;

    double offset() const { return offset_; }
    double maximumOffset() const;
    /// Moves to `offset` (clamped) at once or in a 0.3 s eased scroll.
    void setOffset(double offset, bool animated);
    /// Moves at once, reporting didScroll when the offset changed.
    void applyOffset(double offset);
    /// Stops a deceleration or an animated scroll where it is, reporting
    /// nothing.
    void stopScrolling();

    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    bool isScrollAnimating() const { return animating_; }
    bool isMoving() const { return decelerating_ || animating_; }

    /// Where a release comes to rest, from the offset and the release
    /// velocity (points per second, positive towards larger offsets). Set, a
    /// release scrolls there in an eased scroll instead of decelerating, and
    /// its end is reported as the end of deceleration (paging).
    using RestingOffset = std::function<double(double offset, double velocity)>;
    void setRestingOffset(RestingOffset restingOffset) { restingOffset_ = std::move(restingOffset); }
    /// An eased scroll to `offset` whose end is reported as the end of
    /// deceleration (a page turned by a key).
    void settle(double offset);

    /// Feed the owner's pan recogniser here.
    void onPan(PanGestureRecognizer& pan);

private:
    void startTimer();
    void stopTimer();
    void tick();

    QPointer<QObject> owner_;
    Hooks hooks_;
    double offset_ = 0;
    bool dragging_ = false;
    double dragStartOffset_ = 0;
    dispatch::TimerSourcePtr timer_;
    dispatch::TimePoint lastTick_{};
    bool decelerating_ = false;
    double velocity_ = 0; // content points per second
    bool animating_ = false;
    dispatch::TimePoint animationStart_{};
    double animationFrom_ = 0;
    double animationTo_ = 0;
    bool settling_ = false;
    RestingOffset restingOffset_;
};

} // namespace ui
