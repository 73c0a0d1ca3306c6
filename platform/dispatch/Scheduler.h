#pragma once
// The back ends behind Dispatch.h. Exactly one scheduler is installed at a time;
// the program installs a ThreadedScheduler at start, each test that needs the
// virtual clock installs a ManualScheduler (ScopedManualScheduler restores the
// previous one). Queues belong to the scheduler that was installed when they
// were made.

#include "platform/dispatch/Dispatch.h"

#include <memory>

namespace dispatch {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual QueuePtr makeQueue(std::string label, QueueKind kind) = 0;
    virtual QueuePtr globalQueue(QoS qos) = 0;
    virtual QueuePtr mainQueue() = 0;
    virtual TimePoint now() = 0;
    virtual TimerSourcePtr makeTimerSource(QueuePtr queue) = 0;

    /// The installed scheduler. A ThreadedScheduler is created on first use
    /// when nothing was installed.
    static Scheduler& current();
    /// Installs `scheduler` and returns the previous one.
    static std::shared_ptr<Scheduler> install(std::shared_ptr<Scheduler> scheduler);
};

/// Hands main-queue blocks to the program's main loop (the Qt event loop).
class MainLoopAdapter {
public:
    virtual ~MainLoopAdapter() = default;
    /// Must run `block` soon on the main loop's thread, in order of posting.
    virtual void post(Block block) = 0;
};

/// Production back end: a pool of worker threads for the global and concurrent
/// queues, one drain at a time per serial queue, one timer thread.
/// Without an adapter the main queue runs on a thread of its own.
class ThreadedScheduler : public Scheduler {
public:
    explicit ThreadedScheduler(unsigned workerThreads = 0);
    ~ThreadedScheduler() override;

    /// Route the main queue to a main loop. Call before blocks are queued on it;
    /// the calling thread becomes the main thread.
    void setMainLoopAdapter(std::shared_ptr<MainLoopAdapter> adapter);

    QueuePtr makeQueue(std::string label, QueueKind kind) override;
    QueuePtr globalQueue(QoS qos) override;
    QueuePtr mainQueue() override;
    TimePoint now() override;
    TimerSourcePtr makeTimerSource(QueuePtr queue) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

/// Test back end: nothing runs until the test drains. Every queue (main,
/// serial, concurrent, global) runs its blocks on the thread that calls
/// runUntilIdle() or advance(); sync runs inline. Time is virtual and starts at
/// a fixed point.
class ManualScheduler : public Scheduler {
public:
    ManualScheduler();
    ~ManualScheduler() override;

    /// Runs every block that is due, in the order queued, including blocks
    /// queued while running, until nothing due is left. Returns how many ran.
    std::size_t runUntilIdle();
    /// Moves the virtual clock forward by `d`, running timers and delayed
    /// blocks at their due times (each followed by runUntilIdle).
    void advance(Duration d);
    /// Number of blocks ready to run now.
    std::size_t pendingCount() const;

    QueuePtr makeQueue(std::string label, QueueKind kind) override;
    QueuePtr globalQueue(QoS qos) override;
    QueuePtr mainQueue() override;
    TimePoint now() override;
    TimerSourcePtr makeTimerSource(QueuePtr queue) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

/// Installs a fresh ManualScheduler for the lifetime of the object.
class ScopedManualScheduler {
public:
    ScopedManualScheduler();
    ~ScopedManualScheduler();
    ScopedManualScheduler(const ScopedManualScheduler&) = delete;
    ScopedManualScheduler& operator=(const ScopedManualScheduler&) = delete;

    ManualScheduler& operator*() { return *scheduler_; }
    ManualScheduler* operator->() { return scheduler_.get(); }

private:
    std::shared_ptr<ManualScheduler> scheduler_;
    std::shared_ptr<Scheduler> previous_;
};

} // namespace dispatch
