#include "platform/dispatch/Dispatch.h"

#include <atomic>

namespace dispatch {

namespace {

// Like a run-loop timer, a scheduled timer stays alive while it is valid even
// when the caller drops it: its source's handler holds it. Invalidating
// cancels the source, which releases the handler and so the timer.
class ScheduledTimer : public Timer {
public:
    ScheduledTimer(Duration interval, TimerSourcePtr source)
        : interval_(interval), source_(std::move(source)) {}

    bool isValid() const override { return valid_.load(std::memory_order_acquire); }
    void invalidate() override {
        if (valid_.exchange(false, std::memory_order_acq_rel)) source_->cancel();
    }
    Duration timeInterval() const override { return interval_; }

private:
    const Duration interval_;
    const TimerSourcePtr source_;
    std::atomic<bool> valid_{true};
};

// A zero or negative interval would spin; run-loop timers use this floor.
constexpr Duration kMinimumInterval = std::chrono::microseconds(100);

} // namespace

std::shared_ptr<Timer> Timer::scheduled(Duration interval, bool repeats, Handler handler, QueuePtr queue) {
    if (interval < kMinimumInterval) interval = kMinimumInterval;
    if (!queue) queue = mainQueue();
    auto source = makeTimerSource(queue);
    auto timer = std::make_shared<ScheduledTimer>(interval, source);
    source->setEventHandler([timer, repeats, handler = std::move(handler)] {
        if (!timer->isValid()) return;
        if (handler) handler(*timer);
        if (!repeats) timer->invalidate();
    });
    source->schedule(interval, repeats ? interval : Duration::zero());
    source->resume();
    return timer;
}

} // namespace dispatch
