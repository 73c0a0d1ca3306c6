/*
 * Keeps a per-thread stack of the queues whose blocks are running, and builds the deadlock check
 * for sync on it. Delayed blocks are parked with the timer service and go back through async when
 * due, so the queue's own ordering still applies. The service tracks its timer sources weakly and
 * can cancel those still alive at shutdown.
 */
#include "platform/dispatch/QueueBase.h"

#include "platform/dispatch/TimerSourceImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace dispatch {

namespace {
// Innermost last. A thread running a block of queue A that syncs onto B has
// both on its stack: it is running blocks of both.
thread_local std::vector<const Queue*> runningQueues;
} // namespace

bool Queue::isCurrent() const {
    return detail::isRunningOn(this);
}

Queue* currentQueue() {
    if (runningQueues.empty()) return nullptr;
    return const_cast<Queue*>(runningQueues.back());
}

namespace detail {

const char* qosName(QoS qos) {
    switch (qos) {
    case QoS::background:
        return "global.background";
    case QoS::utility:
        return "global.utility";
    case QoS::defaultQoS:
        return "global.default";
    case QoS::userInitiated:
        return "global.user-initiated";
    case QoS::userInteractive:
        return "global.user-interactive";
    }
    return "global";
}

void fatal(const std::string& message) {
    std::fprintf(stderr, "dispatch: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

CurrentQueueScope::CurrentQueueScope(const Queue* queue) {
    runningQueues.push_back(queue);
}
CurrentQueueScope::~CurrentQueueScope() {
    runningQueues.pop_back();
}

bool isRunningOn(const Queue* queue) {
    // Searches the whole stack, not just the top: if A syncs onto B, a sync from there back to A
    // must be caught too.
    return std::find(runningQueues.begin(), runningQueues.end(), queue) != runningQueues.end();
}

void TimerService::registerSource(const std::shared_ptr<TimerSourceImpl>& source) {
    std::lock_guard lock(sourcesMutex_);
    if (sources_.size() >= pruneAt_) {
        std::erase_if(sources_, [](const auto& w) { return w.expired(); });
        // Doubling keeps sweeps rare: 12 survivors put the next one at 24 entries, 3 survivors at
        // the minimum of 16.
        pruneAt_ = std::max<std::size_t>(16, sources_.size() * 2);
    }
    sources_.push_back(source);
}

void TimerService::cancelAllSources() {
    std::vector<std::weak_ptr<TimerSourceImpl>> sources;
    {
        std::lock_guard lock(sourcesMutex_);
        // Emptying the list under the lock lets cancel() run without it, so a handler released
        // there can register a source without deadlocking.
        sources.swap(sources_);
    }
    for (auto& weak : sources) {
        if (auto source = weak.lock()) source->cancel();
    }
}

void QueueBase::asyncAfter(Duration delay, Block block) {
    if (!block) return;
    // A zero or negative delay needs no timer, so this path works even after the timer service is
    // gone.
    if (delay <= Duration::zero()) {
        async(std::move(block));
        return;
    }
    auto timers = timers_.lock();
    if (!timers) return; // the scheduler is gone; nothing would ever run it
    // The delayed block keeps its queue alive, as a queued block does.
    timers->addTimer(timers->now() + delay, [queue = shared_from_this(), block = std::move(block)]() mutable {
        queue->async(std::move(block));
    });
}

void QueueBase::checkSyncAllowed(bool barrier) const {
    if (!isRunningOn(this)) return;
    if (kind() == QueueKind::serial) {
        fatal("sync onto serial queue \"" + label() + "\" from a block running on it would deadlock");
    }
    // A barrier waits for running blocks to finish, including the caller's own. Plain sync passes.
    if (barrier) {
        fatal("sync barrier onto concurrent queue \"" + label() +
              "\" from a block running on it would deadlock");
    }
}

} // namespace detail
} // namespace dispatch
