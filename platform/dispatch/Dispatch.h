#pragma once
// Queues and timers in the shape the camera code was designed around:
// labelled serial queues, concurrent queues with barrier blocks, the global
// queues and the main queue, plus repeating timer sources and run-loop style
// timers.
//
// Two back ends sit behind one interface (see Scheduler.h):
//  - ThreadedScheduler (the program): worker threads; the main queue is handed
//    to whatever runs the main loop (the Qt event loop) through an adapter.
//  - ManualScheduler (tests): every queue runs on the test thread when the test
//    calls runUntilIdle() or advance(duration) on a virtual clock.
//
// Whatever the back end, `sync` never deadlocks on a queue that is already the
// current queue of the caller's thread for a concurrent queue read, but a
// `sync` onto the serial queue the caller is running on is a programming error
// (it would deadlock on the platform) and aborts with a message.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace dispatch {

using Block = std::function<void()>;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

/// Seconds as a Duration: dispatch::seconds(0.1).
constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

enum class QueueKind { serial, concurrent };

/// Quality-of-service classes of the global queues. All share one pool here;
/// the class is kept so call sites read as designed.
enum class QoS { background, utility, defaultQoS, userInitiated, userInteractive };

class Queue {
public:
    virtual ~Queue() = default;

    const std::string& label() const { return label_; }
    QueueKind kind() const { return kind_; }
    bool isMain() const { return isMain_; }

    /// Queues the block and returns at once.
    virtual void async(Block block) = 0;
    /// Runs the block on this queue and waits for it. Under the manual
    /// scheduler the block runs inline on the calling thread.
    virtual void sync(Block block) = 0;
    /// Concurrent queues: the block runs alone, after everything queued before
    /// it and before everything queued after it. On a serial queue the same as
    /// async/sync.
    virtual void asyncBarrier(Block block) = 0;
    virtual void syncBarrier(Block block) = 0;
    /// Queues the block once `delay` has passed on the scheduler's clock.
    virtual void asyncAfter(Duration delay, Block block) = 0;

    /// True while the calling thread is running a block of this queue.
    bool isCurrent() const;

    /// sync that hands back the block's result.
    template <class F> auto syncResult(F&& f) -> decltype(f()) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(f));
        } else {
            std::optional<R> result;
            sync([&] { result.emplace(f()); });
            return std::move(*result);
        }
    }

protected:
    Queue(std::string label, QueueKind kind, bool isMain = false)
        : label_(std::move(label)), kind_(kind), isMain_(isMain) {}

private:
    std::string label_;
    QueueKind kind_;
    bool isMain_;
};

using QueuePtr = std::shared_ptr<Queue>;

/// A new serial queue with the given label ("vantorelle.serial-queue").
QueuePtr makeSerialQueue(std::string label);
/// A new concurrent queue with the given label ("vantorelle.sync_queue").
QueuePtr makeConcurrentQueue(std::string label);
/// The shared global concurrent queue of a QoS class.
QueuePtr globalQueue(QoS qos = QoS::defaultQoS);
/// The main queue: the interface thread's queue.
QueuePtr mainQueue();
/// The queue whose block the calling thread is running, or null.
Queue* currentQueue();

/// The scheduler's clock: real monotonic time, or the manual scheduler's
/// virtual time.
TimePoint now();

/// A repeating timer source on a queue (the platform's dispatch timer source).
/// Created suspended: set the handler, schedule, then resume. The handler runs
/// on the queue; cancel() stops further events (a running handler finishes).
class TimerSource {
public:
    virtual ~TimerSource() = default;
    /// First event after `start` from now, then every `interval` (zero or
    /// negative: once). `leeway` is how late an event may run; it is kept for
    /// inspection and the threaded back end may use it to coalesce wake-ups.
    virtual void schedule(Duration start, Duration interval, Duration leeway = Duration::zero()) = 0;
    virtual void setEventHandler(Block handler) = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
    virtual Duration interval() const = 0;
    virtual Duration leeway() const = 0;
};

using TimerSourcePtr = std::shared_ptr<TimerSource>;
/// A null queue means the default global queue.
TimerSourcePtr makeTimerSource(QueuePtr queue);

/// A run-loop style timer (the platform's scheduled timer): fires on the queue
/// it was scheduled on (the main queue unless told otherwise) until it is
/// invalidated; a non-repeating timer invalidates itself after firing.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Handler = std::function<void(Timer&)>;
    virtual ~Timer() = default;
    virtual bool isValid() const = 0;
    virtual void invalidate() = 0;
    virtual Duration timeInterval() const = 0;

    static std::shared_ptr<Timer> scheduled(Duration interval, bool repeats, Handler handler,
                                            QueuePtr queue = nullptr);
};

using TimerPtr = std::shared_ptr<Timer>;

} // namespace dispatch
