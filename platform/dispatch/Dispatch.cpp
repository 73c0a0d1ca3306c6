/*
 * Forwards the free functions for queues, timers and time to the installed scheduler, held in one
 * process-wide slot behind a mutex. An empty slot is filled with a ThreadedScheduler on first use,
 * so a test has to install its own scheduler before it makes queues. A later swap leaves existing
 * queues with the scheduler that made them.
 */
#include "platform/dispatch/Dispatch.h"

#include "platform/dispatch/QueueBase.h"
#include "platform/dispatch/Scheduler.h"

#include <mutex>

namespace dispatch {

namespace {

std::mutex& installMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: worker threads of the default scheduler may still be
// running blocks while static objects are torn down at exit.
std::shared_ptr<Scheduler>& installed() {
    static auto* scheduler = new std::shared_ptr<Scheduler>();
    return *scheduler;
}

} // namespace

namespace detail {

// Hands out a shared pointer, so the scheduler outlives the caller's use of it even if another
// thread installs a different one meanwhile.
std::shared_ptr<Scheduler> currentScheduler() {
    std::lock_guard lock(installMutex());
    auto& scheduler = installed();
    if (!scheduler) scheduler = std::make_shared<ThreadedScheduler>();
    return scheduler;
}

} // namespace detail

// The reference carries no ownership: it holds only while the scheduler stays installed or is
// owned elsewhere.
Scheduler& Scheduler::current() {
    return *detail::currentScheduler();
}

std::shared_ptr<Scheduler> Scheduler::install(std::shared_ptr<Scheduler> scheduler) {
    std::lock_guard lock(installMutex());
    // After the swap the parameter holds the previous scheduler, null if there was none.
    std::swap(installed(), scheduler);
    return scheduler;
}

ScopedManualScheduler::ScopedManualScheduler()
    : scheduler_(std::make_shared<ManualScheduler>()), previous_(Scheduler::install(scheduler_)) {}

ScopedManualScheduler::~ScopedManualScheduler() {
    Scheduler::install(std::move(previous_));
}

QueuePtr makeSerialQueue(std::string label) {
    return detail::currentScheduler()->makeQueue(std::move(label), QueueKind::serial);
}

QueuePtr makeConcurrentQueue(std::string label) {
    return detail::currentScheduler()->makeQueue(std::move(label), QueueKind::concurrent);
}

QueuePtr globalQueue(QoS qos) {
    return detail::currentScheduler()->globalQueue(qos);
}

QueuePtr mainQueue() {
    return detail::currentScheduler()->mainQueue();
}

TimePoint now() {
    return detail::currentScheduler()->now();
}

TimerSourcePtr makeTimerSource(QueuePtr queue) {
    if (!queue) queue = globalQueue();
    // A queue keeps the clock of the scheduler it was made under.
    if (auto* base = dynamic_cast<detail::QueueBase*>(queue.get())) {
        if (auto service = base->timerService()) return detail::makeTimerSourceOn(std::move(queue), service);
    }
    return detail::currentScheduler()->makeTimerSource(std::move(queue));
}

} // namespace dispatch
