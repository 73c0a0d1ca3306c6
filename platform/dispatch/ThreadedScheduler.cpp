#include "platform/dispatch/QueueBase.h"
#include "platform/dispatch/Scheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace dispatch {

namespace {

// Waits for `thread` to end, unless it is the calling thread: the last owner
// let go from inside one of its blocks, and it finishes on its own.
void joinOrDetach(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

// A unit of pool work that may be run by exactly one thread: a pool worker,
// or a thread blocked in sync that needs it done and takes it over. Taking
// work over is what keeps a pool whose threads all sit in sync from
// deadlocking: the work they wait for never needs a free worker.
struct Task {
    std::atomic<bool> claimed{false};
    Block work;

    bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }
    bool isClaimed() const { return claimed.load(std::memory_order_acquire); }
    // Only the claimant calls this.
    void runClaimed() {
        Block block = std::move(work);
        work = nullptr;
        block();
    }
};
using TaskPtr = std::shared_ptr<Task>;

// Every thread of our own (workers, timer, main) co-owns the object it runs
// for: when the last owner lets go from inside a block on that thread, the
// thread is detached and still has to find its way out of its loop.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    static std::shared_ptr<Pool> make(unsigned threads) {
        auto pool = std::make_shared<Pool>();
        pool->workers_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            pool->workers_.emplace_back([self = pool] { self->workerLoop(); });
        return pool;
    }

    void submit(TaskPtr task) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    // Pending tasks are dropped; running ones finish.
    void stop() {
        std::deque<TaskPtr> dropped;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
            dropped.swap(tasks_);
        }
        wake_.notify_all();
        for (auto& worker : workers_)
            joinOrDetach(worker);
    }

private:
    void workerLoop() {
        for (;;) {
            TaskPtr task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (stopping_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            if (task->claim()) task->runClaimed();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TaskPtr> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Real time; parked actions run on one timer thread, started on first use.
class TimerThread : public detail::TimerService, public std::enable_shared_from_this<TimerThread> {
public:
    ~TimerThread() override { stop(); }

    TimePoint now() override { return Clock::now(); }

    void addTimer(TimePoint due, std::function<void()> action) override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (!thread_.joinable()) thread_ = std::thread([self = shared_from_this()] { self->loop(); });
            entries_.emplace(Key{due, nextSeq_++}, std::move(action));
        }
        wake_.notify_one();
    }

    void stop() {
        std::map<Key, std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            dropped.swap(entries_);
        }
        wake_.notify_all();
        joinOrDetach(thread_);
    }

private:
    using Key = std::pair<TimePoint, std::uint64_t>;

    void loop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (entries_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const TimePoint due = entries_.begin()->first.first;
            if (due > Clock::now()) {
                wake_.wait_until(lock, due);
                continue;
            }
            auto action = std::move(entries_.extract(entries_.begin()).mapped());
            lock.unlock();
            action();
            action = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, std::function<void()>> entries_;
    std::uint64_t nextSeq_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// Where main-queue blocks run: the program's main loop through an adapter,
// or a thread of our own when there is none.
class MainExecutor : public std::enable_shared_from_this<MainExecutor> {
public:
    ~MainExecutor() { stop(); }

    void setAdapter(std::shared_ptr<MainLoopAdapter> adapter) {
        std::lock_guard lock(mutex_);
        adapter_ = std::move(adapter);
        mainThread_ = std::this_thread::get_id();
    }

    void post(Block block) {
        std::shared_ptr<MainLoopAdapter> adapter;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            adapter = adapter_;
            if (!adapter) {
                if (!thread_.joinable()) {
                    thread_ = std::thread([self = shared_from_this()] { self->loop(); });
                    mainThread_ = thread_.get_id();
                }
                blocks_.push_back(std::move(block));
            }
        }
        if (adapter) {
            adapter->post(std::move(block));
        } else {
            wake_.notify_one();
        }
    }

    bool isMainThread() {
        std::lock_guard lock(mutex_);
        return mainThread_ == std::this_thread::get_id();
    }

    void stop() {
        std::deque<Block> dropped;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            dropped.swap(blocks_);
            adapter_.reset();
        }
        wake_.notify_all();
        joinOrDetach(thread_);
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
            if (stopping_) return;
            Block block = std::move(blocks_.front());
            blocks_.pop_front();
            lock.unlock();
            block();
            block = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<MainLoopAdapter> adapter_;
    std::thread::id mainThread_{};
    std::deque<Block> blocks_;
    bool stopping_ = false;
    std::thread thread_;
};

// A thread in sync waits for its turn; whoever hands it the turn sets granted
// under the queue's mutex.
struct SyncTurn {
    bool granted = false;
};

// One block at a time, in order. The queue has one owner at a time: a pool
// drain, or a thread in sync that runs its own block (and any blocks queued
// ahead of it that no worker has picked up) on its own stack.
class SerialQueue : public detail::QueueBase {
public:
    SerialQueue(std::string label, std::shared_ptr<Pool> pool, std::weak_ptr<detail::TimerService> timers)
        : QueueBase(std::move(label), QueueKind::serial, false, std::move(timers)), pool_(std::move(pool)) {}

    void async(Block block) override {
        if (!block) return;
        std::unique_lock lock(mutex_);
        items_.push_back({std::move(block), nullptr});
        if (!owned_ && !launched_) launch();
    }
    void asyncBarrier(Block block) override { async(std::move(block)); }

    void sync(Block block) override {
        checkSyncAllowed(false);
        SyncTurn turn;
        std::unique_lock lock(mutex_);
        items_.push_back({nullptr, &turn});
        while (!turn.granted) {
            if (owned_) {
                turned_.wait(lock);
                continue;
            }
            if (launched_) {
                if (!launched_->claim()) {
                    // A worker has it and is about to take ownership.
                    turned_.wait(lock);
                    continue;
                }
                launched_.reset();
            }
            owned_ = true;
            drain(lock, &turn);
        }
        lock.unlock();
        if (block) runHere(block);
        lock.lock();
        release();
    }
    void syncBarrier(Block block) override { sync(std::move(block)); }

private:
    struct Item {
        Block block;
        SyncTurn* turn; // a thread in sync waiting here, or null
    };
    // Long drains hand the worker back now and then so other queues get a turn.
    static constexpr int kDrainBatch = 32;

    void launch() {
        auto task = std::make_shared<Task>();
        task->work = [self = std::static_pointer_cast<SerialQueue>(shared_from_this()),
                      weak = std::weak_ptr<Task>(task)] { self->drainFromPool(weak); };
        launched_ = task;
        pool_->submit(std::move(task));
    }

    void drainFromPool(const std::weak_ptr<Task>& task) {
        std::unique_lock lock(mutex_);
        if (launched_ == task.lock()) launched_.reset();
        owned_ = true;
        drain(lock, nullptr);
    }

    // Runs queued blocks as the owner until the queue is empty, a thread in
    // sync gets the turn (ownership passes to it), or the batch is used up.
    void drain(std::unique_lock<std::mutex>& lock, SyncTurn* mine) {
        for (int ran = 0;;) {
            if (items_.empty()) {
                owned_ = false;
                return;
            }
            if (SyncTurn* turn = items_.front().turn) {
                items_.pop_front();
                turn->granted = true;
                if (turn != mine) turned_.notify_all();
                return;
            }
            if (!mine && ran++ == kDrainBatch) {
                owned_ = false;
                launch();
                return;
            }
            {
                Block block = std::move(items_.front().block);
                items_.pop_front();
                lock.unlock();
                runHere(block);
            }
            lock.lock();
        }
    }

    // After an inline sync block: pass the queue on.
    void release() {
        owned_ = false;
        if (items_.empty()) return;
        if (SyncTurn* turn = items_.front().turn) {
            items_.pop_front();
            owned_ = true;
            turn->granted = true;
            turned_.notify_all();
        } else {
            launch();
        }
    }

    const std::shared_ptr<Pool> pool_;
    std::mutex mutex_;
    std::condition_variable turned_;
    std::deque<Item> items_;
    bool owned_ = false;
    TaskPtr launched_; // a drain submitted to the pool that no worker has started
};

// Blocks start in order; plain blocks run side by side, a barrier waits for
// everything before it to finish and holds back everything after it. The
// global queues are concurrent queues on which barriers are plain blocks.
class ConcurrentQueue : public detail::QueueBase {
public:
    ConcurrentQueue(std::string label, bool global, std::shared_ptr<Pool> pool,
                    std::weak_ptr<detail::TimerService> timers)
        : QueueBase(std::move(label), QueueKind::concurrent, false, std::move(timers)), global_(global),
          pool_(std::move(pool)) {}

    void async(Block block) override { enqueue(std::move(block), false); }
    void asyncBarrier(Block block) override { enqueue(std::move(block), !global_); }
    void sync(Block block) override { syncImpl(block, false); }
    void syncBarrier(Block block) override { syncImpl(block, !global_); }

private:
    struct Item {
        Block block;
        bool barrier;
        SyncTurn* turn;
    };

    void enqueue(Block block, bool barrier) {
        if (!block) return;
        std::unique_lock lock(mutex_);
        items_.push_back({std::move(block), barrier, nullptr});
        pump();
    }

    void syncImpl(const Block& block, bool barrier) {
        checkSyncAllowed(barrier);
        if (isCurrent()) {
            // A read from inside this queue's own block: the queue already
            // lets us read, and waiting behind a queued barrier would deadlock.
            if (block) runHere(block);
            return;
        }
        std::unique_lock lock(mutex_);
        if (items_.empty() && !barrierRunning_ && (!barrier || running_ == 0)) {
            if (barrier) {
                barrierRunning_ = true;
            } else {
                ++running_;
            }
        } else {
            SyncTurn turn;
            items_.push_back({nullptr, barrier, &turn});
            pump();
            while (!turn.granted) {
                if (TaskPtr task = takeOverLaunched()) {
                    lock.unlock();
                    task->runClaimed();
                    task.reset();
                    lock.lock();
                } else {
                    turned_.wait(lock);
                }
            }
        }
        lock.unlock();
        if (block) runHere(block);
        lock.lock();
        finish(barrier);
    }

    // Starts what the queue's rules allow, in order.
    void pump() {
        while (!items_.empty()) {
            Item& front = items_.front();
            if (front.barrier) {
                if (running_ > 0 || barrierRunning_) return;
                barrierRunning_ = true;
            } else {
                if (barrierRunning_) return;
                ++running_;
            }
            Item item = std::move(front);
            items_.pop_front();
            start(std::move(item));
        }
    }

    void start(Item item) {
        if (item.turn) {
            item.turn->granted = true;
            turned_.notify_all();
            return;
        }
        while (!launched_.empty() && launched_.front()->isClaimed())
            launched_.pop_front();
        auto task = std::make_shared<Task>();
        task->work = [self = std::static_pointer_cast<ConcurrentQueue>(shared_from_this()),
                      block = std::move(item.block), barrier = item.barrier] {
            self->runHere(block);
            std::unique_lock lock(self->mutex_);
            self->finish(barrier);
        };
        launched_.push_back(task);
        pool_->submit(std::move(task));
    }

    void finish(bool barrier) {
        if (barrier) {
            barrierRunning_ = false;
        } else {
            --running_;
        }
        pump();
    }

    // A started block that no worker has picked up yet, now ours to run.
    TaskPtr takeOverLaunched() {
        while (!launched_.empty()) {
            TaskPtr task = std::move(launched_.front());
            launched_.pop_front();
            if (task->claim()) return task;
        }
        return nullptr;
    }

    const bool global_;
    const std::shared_ptr<Pool> pool_;
    std::mutex mutex_;
    std::condition_variable turned_;
    std::deque<Item> items_;
    int running_ = 0;
    bool barrierRunning_ = false;
    std::deque<TaskPtr> launched_;
};

class MainQueue : public detail::QueueBase {
public:
    MainQueue(std::shared_ptr<MainExecutor> executor, std::weak_ptr<detail::TimerService> timers)
        : QueueBase("main", QueueKind::serial, true, std::move(timers)), executor_(std::move(executor)) {}

    void async(Block block) override {
        if (!block) return;
        executor_->post([self = std::static_pointer_cast<MainQueue>(shared_from_this()),
                         block = std::move(block)] { self->runHere(block); });
    }
    void asyncBarrier(Block block) override { async(std::move(block)); }

    void sync(Block block) override {
        checkSyncAllowed(false);
        if (!block) return;
        if (executor_->isMainThread()) {
            // On the main thread outside any main-queue block: nothing ahead
            // of us can run until we return, so run now.
            runHere(block);
            return;
        }
        struct Done {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
        };
        auto state = std::make_shared<Done>();
        // Signals when the posted block has run, or was dropped at shutdown.
        auto signal = std::shared_ptr<void>(nullptr, [state](void*) {
            {
                std::lock_guard lock(state->mutex);
                state->done = true;
            }
            state->cv.notify_all();
        });
        executor_->post([self = std::static_pointer_cast<MainQueue>(shared_from_this()), &block, signal] {
            self->runHere(block);
        });
        signal.reset();
        std::unique_lock lock(state->mutex);
        state->cv.wait(lock, [&] { return state->done; });
    }
    void syncBarrier(Block block) override { sync(std::move(block)); }

private:
    const std::shared_ptr<MainExecutor> executor_;
};

} // namespace

struct ThreadedScheduler::Impl {
    std::shared_ptr<Pool> pool;
    std::shared_ptr<TimerThread> timers = std::make_shared<TimerThread>();
    std::shared_ptr<MainExecutor> main = std::make_shared<MainExecutor>();
    std::mutex mutex;
    std::array<QueuePtr, 5> globals;
    QueuePtr mainQueue;
};

ThreadedScheduler::ThreadedScheduler(unsigned workerThreads) : impl_(std::make_shared<Impl>()) {
    if (workerThreads == 0) workerThreads = std::max(2u, std::thread::hardware_concurrency());
    impl_->pool = Pool::make(workerThreads);
}

ThreadedScheduler::~ThreadedScheduler() {
    impl_->timers->cancelAllSources();
    impl_->timers->stop();
    impl_->pool->stop();
    impl_->main->stop();
    std::array<QueuePtr, 5> globals;
    QueuePtr main;
    {
        std::lock_guard lock(impl_->mutex);
        globals.swap(impl_->globals);
        main.swap(impl_->mainQueue);
    }
}

void ThreadedScheduler::setMainLoopAdapter(std::shared_ptr<MainLoopAdapter> adapter) {
    impl_->main->setAdapter(std::move(adapter));
}

QueuePtr ThreadedScheduler::makeQueue(std::string label, QueueKind kind) {
    if (kind == QueueKind::serial)
        return std::make_shared<SerialQueue>(std::move(label), impl_->pool, impl_->timers);
    return std::make_shared<ConcurrentQueue>(std::move(label), false, impl_->pool, impl_->timers);
}

QueuePtr ThreadedScheduler::globalQueue(QoS qos) {
    const auto index = static_cast<std::size_t>(qos);
    std::lock_guard lock(impl_->mutex);
    auto& queue = impl_->globals.at(index);
    if (!queue)
        queue = std::make_shared<ConcurrentQueue>(detail::qosName(qos), true, impl_->pool, impl_->timers);
    return queue;
}

QueuePtr ThreadedScheduler::mainQueue() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->mainQueue) impl_->mainQueue = std::make_shared<MainQueue>(impl_->main, impl_->timers);
    return impl_->mainQueue;
}

TimePoint ThreadedScheduler::now() {
    return Clock::now();
}

TimerSourcePtr ThreadedScheduler::makeTimerSource(QueuePtr queue) {
    if (!queue) queue = globalQueue(QoS::defaultQoS);
    std::shared_ptr<detail::TimerService> service = impl_->timers;
    if (auto* base = dynamic_cast<detail::QueueBase*>(queue.get())) {
        if (auto own = base->timerService()) service = own;
    }
    return detail::makeTimerSourceOn(std::move(queue), service);
}

} // namespace dispatch
