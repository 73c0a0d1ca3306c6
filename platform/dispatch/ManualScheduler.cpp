/*
 * Runs queues and timers on the calling thread against a virtual clock. Blocks from every queue
 * wait in one first-in, first-out list, and delayed actions wait in a map sorted by due time.
 * Nothing in either runs until runUntilIdle() or advance() drains them, and only advance() can
 * take the clock forward. Queues hold the shared state weakly, so they may outlive the scheduler.
 */
#include "platform/dispatch/QueueBase.h"
#include "platform/dispatch/Scheduler.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>

namespace dispatch {

namespace {
// A fixed, non-zero start, so tests see the same times on every run.
const TimePoint kVirtualStart = TimePoint(std::chrono::seconds(1000));
} // namespace

struct ManualScheduler::Impl : detail::TimerService {
    struct Ready {
        std::shared_ptr<detail::QueueBase> queue;
        Block block;
    };
    using TimedKey = std::pair<TimePoint, std::uint64_t>; // ties run in the order they were parked

    mutable std::mutex mutex;
    TimePoint clock = kVirtualStart;
    std::uint64_t nextSeq = 0;
    std::deque<Ready> ready;
    // Sorted by due time, then sequence number, so the first entry is always the next to run.
    std::map<TimedKey, std::function<void()>> timed;
    std::array<QueuePtr, 5> globals;
    QueuePtr main;

    TimePoint now() override {
        std::lock_guard lock(mutex);
        return clock;
    }

    // A due time already past is accepted: the action runs at the next drain, at the current
    // clock.
    void addTimer(TimePoint due, std::function<void()> action) override {
        std::lock_guard lock(mutex);
        timed.emplace(TimedKey{due, nextSeq++}, std::move(action));
    }

    void enqueue(std::shared_ptr<detail::QueueBase> queue, Block block) {
        std::lock_guard lock(mutex);
        ready.push_back({std::move(queue), std::move(block)});
    }

    // Runs one parked action due by `limit`, first moving the clock to its time.
    bool runOneTimed(TimePoint limit) {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex);
            if (timed.empty() || timed.begin()->first.first > limit) return false;
            auto node = timed.extract(timed.begin());
            // The clock never goes back: with the clock at 1005 s, an action due at 1003 s runs at
            // 1005 s.
            if (node.key().first > clock) clock = node.key().first;
            action = std::move(node.mapped());
        }
        // Runs with the mutex released, since the action may enqueue a block or park another
        // timer, and both take the same non-recursive mutex.
        action();
        return true;
    }

    std::size_t runUntilIdle() {
        std::size_t count = 0;
        for (;;) {
            // Due timed actions go before the next ready block, and are looked for again after
            // each block. They are left out of the returned count, which covers queue blocks only.
            if (runOneTimed(now())) continue;
            Ready next;
            {
                std::lock_guard lock(mutex);
                if (ready.empty()) break;
                next = std::move(ready.front());
                ready.pop_front();
            }
            {
                detail::CurrentQueueScope scope(next.queue.get());
                next.block();
            }
            ++count;
        }
        return count;
    }

    void shutdown() {
        cancelAllSources();
        // The contents are swapped into these locals and destroyed after the lock is released,
        // because destroying a block can run destructors of captured objects that call back into
        // the scheduler.
        std::deque<Ready> droppedReady;
        std::map<TimedKey, std::function<void()>> droppedTimed;
        std::array<QueuePtr, 5> droppedGlobals;
        QueuePtr droppedMain;
        {
            std::lock_guard lock(mutex);
            droppedReady.swap(ready);
            droppedTimed.swap(timed);
            droppedGlobals.swap(globals);
            droppedMain.swap(main);
        }
    }
};

namespace {

// Every manual queue only parks its blocks; the test's drain runs them.
class ManualQueue : public detail::QueueBase {
public:
    ManualQueue(std::string label, QueueKind kind, bool isMain, std::weak_ptr<ManualScheduler::Impl> owner)
        : QueueBase(std::move(label), kind, isMain, owner), owner_(std::move(owner)) {}

    void async(Block block) override {
        if (!block) return;
        // Once the scheduler is gone the block is silently dropped.
        if (auto owner = owner_.lock()) owner->enqueue(shared_from_this(), std::move(block));
    }
    // No barrier is needed here, as the drain runs one block at a time in queued order.
    void asyncBarrier(Block block) override { async(std::move(block)); }

    // Runs ahead of blocks already parked on the same queue: after async(A), sync(B) runs B at
    // once and A at the next drain.
    void sync(Block block) override { syncInline(block, false); }
    void syncBarrier(Block block) override { syncInline(block, kind() == QueueKind::concurrent); }

private:
    void syncInline(const Block& block, bool barrier) {
        checkSyncAllowed(barrier);
        if (block) runHere(block);
    }

    std::weak_ptr<ManualScheduler::Impl> owner_;
};

} // namespace

ManualScheduler::ManualScheduler() : impl_(std::make_shared<Impl>()) {}

ManualScheduler::~ManualScheduler() {
    impl_->shutdown();
}

std::size_t ManualScheduler::runUntilIdle() {
    return impl_->runUntilIdle();
}

void ManualScheduler::advance(Duration d) {
    // A negative duration counts as zero, which still drains whatever is due. The target is fixed
    // before any block runs.
    const TimePoint target = impl_->now() + (d > Duration::zero() ? d : Duration::zero());
    impl_->runUntilIdle();
    // Draining after each timed action lets the blocks it queued see its due time. From 1000 s,
    // advance(3 s) with an action due at 1001 s runs it and its blocks at 1001 s; if they park
    // another for 1002 s, that runs too, and the clock ends at 1003 s.
    while (impl_->runOneTimed(target))
        impl_->runUntilIdle();
    std::lock_guard lock(impl_->mutex);
    if (impl_->clock < target) impl_->clock = target;
}

std::size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(impl_->mutex);
    std::size_t count = impl_->ready.size();
    for (const auto& [key, action] : impl_->timed) {
        // The map is sorted by time, so the first entry still in the future ends the count.
        if (key.first > impl_->clock) break;
        ++count;
    }
    return count;
}

QueuePtr ManualScheduler::makeQueue(std::string label, QueueKind kind) {
    return std::make_shared<ManualQueue>(std::move(label), kind, false, impl_);
}

QueuePtr ManualScheduler::globalQueue(QoS qos) {
    const auto index = static_cast<std::size_t>(qos);
    std::lock_guard lock(impl_->mutex);
    // Each class gets its queue on first request and keeps it, so repeated calls return the same
    // one. A value outside the five classes makes at() throw.
    auto& queue = impl_->globals.at(index);
    if (!queue)
        queue = std::make_shared<ManualQueue>(detail::qosName(qos), QueueKind::concurrent, false, impl_);
    return queue;
}

QueuePtr ManualScheduler::mainQueue() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->main) impl_->main = std::make_shared<ManualQueue>("main", QueueKind::serial, true, impl_);
    return impl_->main;
}

TimePoint ManualScheduler::now() {
    return impl_->now();
}

TimerSourcePtr ManualScheduler::makeTimerSource(QueuePtr queue) {
    if (!queue) queue = globalQueue(QoS::defaultQoS);
    std::shared_ptr<detail::TimerService> service = impl_;
    if (auto* base = dynamic_cast<detail::QueueBase*>(queue.get())) {
        // A queue made under another scheduler keeps its own clock, so its timer does not follow
        // this one's advance().
        if (auto own = base->timerService()) service = own;
    }
    return detail::makeTimerSourceOn(std::move(queue), service);
}

} // namespace dispatch
