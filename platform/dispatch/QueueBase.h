#pragma once
// Pieces shared by the back ends: the base of every queue they make, the
// per-thread stack of running queues, the clock-and-timer service a queue's
// delayed blocks and timer sources go through, and the fatal-error exit.

#include "platform/dispatch/Dispatch.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace dispatch {
class Scheduler;
}

namespace dispatch::detail {

/// The label of the global queue for `qos`.
const char* qosName(QoS qos);

/// Prints "dispatch: <message>" to stderr and aborts. For misuse that would
/// deadlock or corrupt state if we carried on.
[[noreturn]] void fatal(const std::string& message);

/// Marks `queue` as running on the calling thread for the scope's lifetime.
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const Queue* queue);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
};

/// True when the calling thread is inside a block of `queue` (at any depth).
bool isRunningOn(const Queue* queue);

class TimerSourceImpl;

/// A clock plus a place to park actions until a time on that clock.
class TimerService {
public:
    virtual ~TimerService() = default;
    virtual TimePoint now() = 0;
    /// Runs `action` once `due` has passed. Actions must be short: they only
    /// queue work.
    virtual void addTimer(TimePoint due, std::function<void()> action) = 0;

    /// Timer sources made on this service, so a back end that shuts down can
    /// cancel them (which releases their handlers).
    void registerSource(const std::shared_ptr<TimerSourceImpl>& source);
    void cancelAllSources();

private:
    std::mutex sourcesMutex_;
    std::vector<std::weak_ptr<TimerSourceImpl>> sources_;
    std::size_t pruneAt_ = 16;
};

/// Base of every queue the back ends make: knows its timer service.
class QueueBase : public Queue, public std::enable_shared_from_this<QueueBase> {
public:
    QueueBase(std::string label, QueueKind kind, bool isMain, std::weak_ptr<TimerService> timers)
        : Queue(std::move(label), kind, isMain), timers_(std::move(timers)) {}

    void asyncAfter(Duration delay, Block block) override;
    std::shared_ptr<TimerService> timerService() const { return timers_.lock(); }

protected:
    /// Runs `block` with this queue marked current on the calling thread.
    void runHere(const Block& block) {
        CurrentQueueScope scope(this);
        block();
    }
    /// Aborts when a sync onto this queue from the calling thread can never
    /// finish: a serial queue the thread is already running, or a barrier on
    /// a concurrent queue the thread is already running.
    void checkSyncAllowed(bool barrier) const;

private:
    std::weak_ptr<TimerService> timers_;
};

/// A timer source whose events go through `service` and run on `queue`.
TimerSourcePtr makeTimerSourceOn(QueuePtr queue, const std::shared_ptr<TimerService>& service);

/// The installed scheduler, kept alive for the caller.
std::shared_ptr<Scheduler> currentScheduler();

} // namespace dispatch::detail
