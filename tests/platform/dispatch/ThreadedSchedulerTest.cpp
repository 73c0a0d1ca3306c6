#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace dispatch;

namespace {

// Installs a fresh threaded scheduler for one test and shuts it down after.
class ThreadedSchedulerTest : public ::testing::Test {
protected:
    explicit ThreadedSchedulerTest(unsigned threads = 4)
        : scheduler(std::make_shared<ThreadedScheduler>(threads)), previous(Scheduler::install(scheduler)) {}
    ~ThreadedSchedulerTest() override { Scheduler::install(previous); }

    std::shared_ptr<ThreadedScheduler> scheduler;
    std::shared_ptr<Scheduler> previous;
};

// Counts blocks inside a region and remembers the most seen at once.
struct Occupancy {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    void enter() {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inside; }
};

TEST_F(ThreadedSchedulerTest, SerialQueueRunsInOrderOneAtATime) {
    auto queue = makeSerialQueue("vantorelle.serial-queue");
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 500;
    std::vector<std::vector<int>> seen(kProducers);
    Occupancy occupancy;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                queue->async([&, p, i] {
                    occupancy.enter();
                    EXPECT_TRUE(queue->isCurrent());
                    seen[p].push_back(i); // unguarded on purpose: the queue is the guard
                    occupancy.leave();
                });
                if (i % 100 == 0)
                    queue->sync([&] {
                        occupancy.enter();
                        occupancy.leave();
                    });
            }
        });
    }
    for (auto& t : producers)
        t.join();
    queue->sync([] {});
    EXPECT_EQ(occupancy.most.load(), 1);
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i)
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST_F(ThreadedSchedulerTest, BarrierRunsAloneAndInOrder) {
    auto queue = makeConcurrentQueue("vantorelle.sync_queue");
    Occupancy readers;
    std::atomic<bool> barrierInside{false};
    std::vector<int> barrierOrder;
    std::atomic<int> readersDone{0};
    constexpr int kRounds = 50;
    constexpr int kReadersPerRound = 8;
    for (int round = 0; round < kRounds; ++round) {
        for (int r = 0; r < kReadersPerRound; ++r) {
            queue->async([&] {
                readers.enter();
                EXPECT_FALSE(barrierInside.load());
                std::this_thread::yield();
                readers.leave();
                ++readersDone;
            });
        }
        queue->asyncBarrier([&, round] {
            EXPECT_FALSE(barrierInside.exchange(true));
            EXPECT_EQ(readers.inside.load(), 0);
            // Everything queued before the barrier has finished.
            EXPECT_EQ(readersDone.load(), (round + 1) * kReadersPerRound);
            barrierOrder.push_back(round);
            barrierInside = false;
        });
    }
    queue->syncBarrier([] {});
    ASSERT_EQ(barrierOrder.size(), static_cast<std::size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(barrierOrder[i], i);
}

TEST_F(ThreadedSchedulerTest, SyncReturnsAfterTheBlockRan) {
    struct Case {
        const char* name;
        QueuePtr queue;
        bool barrier;
    };
    const std::vector<Case> cases = {
        {"serial", makeSerialQueue("vantorelle.serial-queue"), false},
        {"concurrent", makeConcurrentQueue("vantorelle.sync_queue"), false},
        {"concurrent barrier", makeConcurrentQueue("vantorelle.sync_queue"), true},
        {"global", globalQueue(), false},
        {"main", mainQueue(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> before{0};
        std::latch allRan(20);
        for (int i = 0; i < 20; ++i) {
            c.queue->async([&] {
                std::this_thread::yield();
                ++before;
                allRan.count_down();
            });
        }
        bool ran = false;
        bool onQueue = false;
        auto block = [&] {
            ran = true;
            onQueue = c.queue->isCurrent();
        };
        if (c.barrier) {
            c.queue->syncBarrier(block);
            EXPECT_EQ(before.load(), 20); // a barrier waits for what was queued before it
        } else {
            c.queue->sync(block);
        }
        EXPECT_TRUE(ran);
        EXPECT_TRUE(onQueue);
        if (c.queue->kind() == QueueKind::serial) {
            EXPECT_EQ(before.load(), 20);
        }
        allRan.wait();
    }
}

TEST_F(ThreadedSchedulerTest, ReadFromInsideTheConcurrentQueueDoesNotDeadlockBehindABarrier) {
    auto queue = makeConcurrentQueue("vantorelle.sync_queue");
    int value = 1;
    std::latch barrierQueued(1);
    std::atomic<int> readInside{0};
    queue->async([&] {
        barrierQueued.wait();
        // A barrier is waiting for this block; a nested read must not wait for it.
        readInside = queue->syncResult([&] { return value; });
    });
    queue->asyncBarrier([&] { value = 2; });
    barrierQueued.count_down();
    EXPECT_EQ(queue->syncResult([&] { return value; }), 2);
    EXPECT_EQ(readInside.load(), 1);
}

TEST_F(ThreadedSchedulerTest, CurrentQueueFollowsNestedSync) {
    auto serial = makeSerialQueue("vantorelle.serial-queue");
    auto guarded = makeConcurrentQueue("vantorelle.sync_queue");
    const Queue* inner = nullptr;
    bool outerStillCurrent = false;
    const Queue* outer = nullptr;
    serial->sync([&] {
        guarded->sync([&] {
            inner = currentQueue();
            outerStillCurrent = serial->isCurrent();
        });
        outer = currentQueue();
    });
    EXPECT_EQ(inner, guarded.get());
    EXPECT_TRUE(outerStillCurrent);
    EXPECT_EQ(outer, serial.get());
    EXPECT_EQ(currentQueue(), nullptr);
    EXPECT_FALSE(serial->isCurrent());
}

// Two workers, each stuck in sync behind work that nobody has picked up yet:
// the waiting threads must get it done themselves.
class StarvedPoolTest : public ThreadedSchedulerTest {
protected:
    StarvedPoolTest() : ThreadedSchedulerTest(2) {}
};

TEST_F(StarvedPoolTest, SyncFromEveryWorkerOntoABusySerialQueue) {
    auto serial = makeSerialQueue("vantorelle.serial-queue");
    std::atomic<int> ran{0};
    std::latch done(16);
    for (int i = 0; i < 16; ++i) {
        serial->async([&] { ++ran; });
        globalQueue()->async([&] {
            serial->sync([&] { ++ran; });
            done.count_down();
        });
    }
    done.wait();
    serial->sync([] {});
    EXPECT_EQ(ran.load(), 32);
}

TEST_F(StarvedPoolTest, SyncReadsFromEveryWorkerBehindBarriers) {
    auto guarded = makeConcurrentQueue("vantorelle.sync_queue");
    int value = 0;
    std::atomic<int> sum{0};
    std::latch done(16);
    for (int i = 0; i < 16; ++i) {
        guarded->asyncBarrier([&] { ++value; });
        globalQueue()->async([&] {
            sum += guarded->syncResult([&] { return value; });
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(guarded->syncResult([&] { return value; }), 16);
    EXPECT_GT(sum.load(), 0);
}

// What the guarded value does: reads are plain sync blocks, writes barrier
// blocks (set-if-changed as one sync barrier). The value is a plain int so a
// broken barrier shows up as a data race under the thread sanitizer.
class GuardedInt {
public:
    GuardedInt() : queue_(makeConcurrentQueue("vantorelle.sync_queue")) {}
    int value() {
        return queue_->syncResult([&] { return value_; });
    }
    void add(int delta) {
        queue_->asyncBarrier([this, delta] { value_ += delta; });
    }
    bool setIfChanged(int next) {
        bool changed = false;
        queue_->syncBarrier([&] {
            changed = value_ != next;
            if (changed) value_ = next;
        });
        return changed;
    }

private:
    QueuePtr queue_;
    int value_ = 0;
};

TEST_F(ThreadedSchedulerTest, ManyThreadsOnAGuardedValue) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    constexpr int kAddsPerRound = 20;
    GuardedInt counter;
    GuardedInt latch;
    std::atomic<int> changes{0};
    std::atomic<int> minSeen{0};
    std::vector<std::thread> threads;
    std::latch go(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            go.arrive_and_wait();
            int last = 0;
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kAddsPerRound; ++i)
                    counter.add(1);
                const int seen = counter.value();
                if (seen < last) ++minSeen; // counts only go up
                last = seen;
                // Every thread races to move the latch to `round + 1`.
                if (latch.setIfChanged(round + 1)) ++changes;
            }
        });
    }
    // Meanwhile pool workers read it too.
    std::latch readers(64);
    for (int i = 0; i < 64; ++i) {
        globalQueue()->async([&] {
            (void)counter.value();
            readers.count_down();
        });
    }
    for (auto& t : threads)
        t.join();
    readers.wait();
    EXPECT_EQ(counter.value(), kThreads * kRounds * kAddsPerRound);
    EXPECT_EQ(minSeen.load(), 0);
    // The first set of each new value changes it; threads in different rounds
    // may flip it back and forth, so only the floor is known.
    EXPECT_GE(changes.load(), kRounds);
    EXPECT_LE(changes.load(), kThreads * kRounds);
}

TEST_F(ThreadedSchedulerTest, RacingSetsOfTheSameValueReportOneChange) {
    constexpr int kThreads = 16;
    for (int trial = 0; trial < 20; ++trial) {
        GuardedInt flag;
        std::atomic<int> changes{0};
        std::latch go(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                go.arrive_and_wait();
                if (flag.setIfChanged(1)) ++changes;
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(changes.load(), 1);
        EXPECT_EQ(flag.value(), 1);
    }
}

TEST_F(ThreadedSchedulerTest, AReadAfterAWriteOnAnyThreadSeesIt) {
    GuardedInt value;
    auto serial = makeSerialQueue("vantorelle.serial-queue");
    auto video = makeSerialQueue("vantorelle.video-queue");
    for (int i = 1; i <= 200; ++i) {
        serial->sync([&] { value.setIfChanged(i); });
        EXPECT_EQ(video->syncResult([&] { return value.value(); }), i);
    }
}

TEST_F(ThreadedSchedulerTest, AsyncAfterAndTimerSourceRunOnTheirQueue) {
    auto queue = makeSerialQueue("vantorelle.serial-queue");
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> order;
    bool delayedOnQueue = false;
    queue->asyncAfter(std::chrono::milliseconds(20), [&] {
        std::lock_guard lock(mutex);
        delayedOnQueue = queue->isCurrent();
        order.push_back(2);
        cv.notify_all();
    });
    queue->asyncAfter(std::chrono::milliseconds(1), [&] {
        std::lock_guard lock(mutex);
        order.push_back(1);
        cv.notify_all();
    });
    auto source = makeTimerSource(queue);
    int ticks = 0;
    source->setEventHandler([&] {
        std::lock_guard lock(mutex);
        if (++ticks == 3) source->cancel();
        cv.notify_all();
    });
    source->schedule(std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                     std::chrono::milliseconds(1));
    source->resume();
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return order.size() == 2 && ticks == 3; });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(delayedOnQueue);
    lock.unlock();
    // Events run in the order they fall due: a probe due five periods on runs
    // after every tick that a timer still running would have had by then.
    std::latch probed(1);
    queue->asyncAfter(std::chrono::milliseconds(10), [&] { probed.count_down(); });
    probed.wait();
    lock.lock();
    EXPECT_EQ(ticks, 3); // cancelled in its handler: no more events
}

TEST_F(ThreadedSchedulerTest, MainQueueWithoutAdapterRunsOnOneThread) {
    auto main = mainQueue();
    std::thread::id first;
    bool sameThread = true;
    for (int i = 0; i < 50; ++i) {
        main->async([&] {
            if (first == std::thread::id{}) first = std::this_thread::get_id();
            sameThread = sameThread && first == std::this_thread::get_id();
        });
    }
    bool onMain = main->syncResult([&] { return main->isCurrent() && currentQueue()->isMain(); });
    EXPECT_TRUE(onMain);
    main->sync([] {});
    EXPECT_TRUE(sameThread);
    EXPECT_NE(first, std::this_thread::get_id());
}

// Stands in for the program's event loop: the test thread runs what is posted.
class RecordingLoop : public MainLoopAdapter {
public:
    void post(Block block) override {
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        }
        cv_.notify_all();
    }
    // Runs posted blocks until `count` have run.
    void runUntil(std::size_t count) {
        while (ran_ < count) {
            Block block;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !blocks_.empty(); });
                block = std::move(blocks_.front());
                blocks_.pop_front();
            }
            block();
            ++ran_;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Block> blocks_;
    std::size_t ran_ = 0;
};

TEST_F(ThreadedSchedulerTest, MainQueueGoesThroughTheAdapter) {
    auto loop = std::make_shared<RecordingLoop>();
    scheduler->setMainLoopAdapter(loop);
    auto main = mainQueue();
    std::vector<int> order;
    bool onMain = false;
    const auto testThread = std::this_thread::get_id();
    bool onTestThread = false;
    main->async([&] { order.push_back(1); });
    main->async([&] {
        order.push_back(2);
        onMain = main->isCurrent();
        onTestThread = std::this_thread::get_id() == testThread;
    });
    // A sync from another thread waits until the loop has run it.
    std::atomic<bool> syncReturned{false};
    std::thread other([&] {
        main->sync([&] { order.push_back(3); });
        syncReturned = true;
    });
    loop->runUntil(3);
    other.join();
    EXPECT_TRUE(syncReturned.load());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(onTestThread);
    // On the main thread outside a main-queue block, sync runs at once.
    bool inline_ = false;
    main->sync([&] { inline_ = main->isCurrent(); });
    EXPECT_TRUE(inline_);
}

TEST_F(ThreadedSchedulerTest, QueuedBlockKeepsItsQueueAlive) {
    std::latch done(1);
    std::weak_ptr<Queue> watch;
    std::string ranOn;
    bool aliveWhileRunning = false;
    {
        auto queue = makeSerialQueue("short-lived");
        watch = queue;
        queue->async([] { std::this_thread::yield(); });
        queue->asyncAfter(std::chrono::milliseconds(2), [&] {
            ranOn = currentQueue() ? currentQueue()->label() : "";
            aliveWhileRunning = !watch.expired();
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(ranOn, "short-lived");
    EXPECT_TRUE(aliveWhileRunning);
    // Its last block over, nothing keeps the queue.
    for (int i = 0; i < 5000 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.expired());
}

// A scheduler whose last owner is a block on one of its own threads shuts
// down from that thread; the thread must not touch the freed scheduler on its
// way out. The queue is the block's only other owner, so both go when it ends.
class LastOwnerInsideABlock : public ::testing::TestWithParam<const char*> {};

// Counts down when the thread it belongs to ends.
struct ThreadExit {
    std::latch* latch = nullptr;
    ~ThreadExit() {
        if (latch) latch->count_down();
    }
};
thread_local ThreadExit threadExit;

TEST_P(LastOwnerInsideABlock, ShutsDownFromThatThreadSafely) {
    const std::string where = GetParam();
    auto owner = std::make_shared<ThreadedScheduler>(2);
    QueuePtr queue = where == "main" ? owner->mainQueue() : owner->makeQueue("last-owner", QueueKind::serial);
    std::latch released(1);
    std::latch ran(1);
    std::weak_ptr<ThreadedScheduler> watch = owner;
    std::latch exited(1);
    auto block = [&, owner = std::move(owner)]() mutable {
        threadExit.latch = &exited;
        released.wait();
        owner.reset();
        ran.count_down();
    };
    if (where == "timer") {
        queue->asyncAfter(std::chrono::milliseconds(1), std::move(block));
    } else {
        queue->async(std::move(block));
    }
    queue.reset();
    released.count_down();
    ran.wait();
    EXPECT_TRUE(watch.expired());
    // The thread that ran the block is on its way out of its loop: wait until
    // it has left, so a use of freed memory on that way shows in this test.
    exited.wait();
}

INSTANTIATE_TEST_SUITE_P(Queues, LastOwnerInsideABlock, ::testing::Values("main", "serial", "timer"));

using ThreadedSchedulerDeathTest = ThreadedSchedulerTest;

TEST_F(ThreadedSchedulerDeathTest, SyncOntoTheRunningSerialQueueAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto queue = makeSerialQueue("vantorelle.video-queue");
            queue->sync([&] { queue->sync([] {}); });
        },
        "sync onto serial queue \"vantorelle.video-queue\" from a block running on it would deadlock");
}

TEST_F(ThreadedSchedulerDeathTest, SyncOntoTheMainQueueFromItsBlockAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto main = mainQueue();
            main->sync([&] { main->sync([] {}); });
        },
        "sync onto serial queue \"main\"");
}

} // namespace
