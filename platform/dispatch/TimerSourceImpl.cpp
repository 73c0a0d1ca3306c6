/*
 * Turns due times into blocks run on a queue. An event is parked on the timer service once both
 * schedule() and resume() have been called, in either order; when it comes due, onDue() queues
 * fire() and, for a repeating timer, parks the next event. mutex_ guards the changing state, and
 * the handler runs with it unlocked. Cancelling is final: later calls to schedule(),
 * setEventHandler() and resume() do nothing.
 */
#include "platform/dispatch/TimerSourceImpl.h"

namespace dispatch::detail {

TimerSourceImpl::TimerSourceImpl(QueuePtr queue, std::weak_ptr<TimerService> service)
    : queue_(std::move(queue)), service_(std::move(service)) {}

void TimerSourceImpl::schedule(Duration start, Duration interval, Duration leeway) {
    std::unique_lock lock(mutex_);
    auto service = service_.lock();
    if (!service || cancelled_) return;
    interval_ = interval;
    leeway_ = leeway < Duration::zero() ? Duration::zero() : leeway;
    scheduled_ = true;
    ++generation_;
    due_ = service->now() + (start < Duration::zero() ? Duration::zero() : start);
    arm(lock);
}

void TimerSourceImpl::setEventHandler(Block handler) {
    // Declared outside the locked block so that the replaced handler, and whatever it owns, is
    // destroyed after the mutex is released.
    Block old;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        old = std::move(handler_);
        handler_ = std::move(handler);
    }
}

void TimerSourceImpl::resume() {
    std::unique_lock lock(mutex_);
    if (resumed_ || cancelled_) return;
    resumed_ = true;
    arm(lock);
}

void TimerSourceImpl::cancel() {
    Block old; // released outside the lock: it may own things that call back in
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        old = std::move(handler_);
        handler_ = nullptr;
    }
}

bool TimerSourceImpl::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

Duration TimerSourceImpl::interval() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

Duration TimerSourceImpl::leeway() const {
    std::lock_guard lock(mutex_);
    return leeway_;
}

// Call with mutex_ held; the lock parameter is there to show it.
void TimerSourceImpl::arm(std::unique_lock<std::mutex>&) {
    if (!resumed_ || !scheduled_ || cancelled_) return;
    auto service = service_.lock();
    if (!service) return;
    // The weak pointer keeps a parked event from holding the source alive.
    service->addTimer(due_, [weak = weak_from_this(), generation = generation_] {
        if (auto self = weak.lock()) self->onDue(generation);
    });
}

void TimerSourceImpl::onDue(std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    if (cancelled_ || generation != generation_) return;
    if (!eventPending_) {
        eventPending_ = true;
        queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->fire();
        });
    }
    if (interval_ <= Duration::zero()) return;
    auto service = service_.lock();
    if (!service) return;
    // Next event on the grid start + k * interval, so the period never drifts;
    // grid points already behind us are folded into the pending event.
    due_ += interval_;
    const TimePoint now = service->now();
    // With due_ at 13, now at 20 and an interval of 3, this adds (7 / 3 + 1) * 3 = 9, giving 22,
    // the first grid point after now.
    if (due_ <= now) due_ += ((now - due_) / interval_ + 1) * interval_;
    arm(lock);
}

void TimerSourceImpl::fire() {
    Block handler;
    {
        std::lock_guard lock(mutex_);
        eventPending_ = false;
        if (cancelled_) return;
        handler = handler_; // a copy: the handler may cancel (and release) itself
    }
    // Unlocked, so the handler can call schedule() or cancel() without deadlock.
    if (handler) handler();
}

TimerSourcePtr makeTimerSourceOn(QueuePtr queue, const std::shared_ptr<TimerService>& service) {
    auto source = std::make_shared<TimerSourceImpl>(std::move(queue), service);
    if (service) service->registerSource(source);
    return source;
}

} // namespace dispatch::detail
