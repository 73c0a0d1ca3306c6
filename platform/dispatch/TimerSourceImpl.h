#pragma once
// The timer source both back ends share: its events are parked on the
// queue's timer service (a timer thread or the virtual clock) and delivered
// as blocks on the queue.

#include "platform/dispatch/QueueBase.h"

#include <cstdint>
#include <mutex>

namespace dispatch::detail {

class TimerSourceImpl : public TimerSource, public std::enable_shared_from_this<TimerSourceImpl> {
public:
    TimerSourceImpl(QueuePtr queue, std::weak_ptr<TimerService> service);

    void schedule(Duration start, Duration interval, Duration leeway) override;
    void setEventHandler(Block handler) override;
    void resume() override;
    void cancel() override;
    bool isCancelled() const override;
    Duration interval() const override;
    Duration leeway() const override;

private:
    void arm(std::unique_lock<std::mutex>& lock);
    void onDue(std::uint64_t generation);
    void fire();

    const QueuePtr queue_;
    const std::weak_ptr<TimerService> service_;

    mutable std::mutex mutex_;
    Block handler_;
    bool resumed_ = false;
    bool scheduled_ = false;
    bool cancelled_ = false;
    // An event is queued and has not run yet; later due times fold into it
    // rather than piling up behind a busy queue.
    bool eventPending_ = false;
    TimePoint due_{};
    Duration interval_ = Duration::zero();
    Duration leeway_ = Duration::zero();
    // Bumped by every schedule(), so parked events of an older schedule are
    // ignored.
    std::uint64_t generation_ = 0;
};

} // namespace dispatch::detail
