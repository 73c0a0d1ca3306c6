/*
 * Checks that serialQueue() and videoQueue() each hand out one lasting queue per installed
 * scheduler, and a new one once the scheduler is replaced. Each test installs its scheduler before
 * asking for a queue, because the queue obtained belongs to the scheduler in place at that time.
 */
#include "core/SharedQueues.h"

#include "platform/dispatch/Scheduler.h"
#include "tests/core/settings/TestSupport.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

TEST(SharedQueuesTest, TwoLabelledSerialQueuesMadeOnce) {
    dispatch::ScopedManualScheduler scheduler;
    auto serial = serialQueue();
    auto video = videoQueue();
    ASSERT_TRUE(serial && video);
    EXPECT_EQ(serial->label(), "vantorelle.serial-queue");
    EXPECT_EQ(video->label(), "vantorelle.video-queue");
    EXPECT_EQ(serial->kind(), dispatch::QueueKind::serial);
    EXPECT_EQ(video->kind(), dispatch::QueueKind::serial);
    EXPECT_NE(serial, video);
    EXPECT_EQ(serialQueue(), serial);
    EXPECT_EQ(videoQueue(), video);
}

// Work queued by the camera inside a test must wait for the test's drain,
// even when an earlier test (or the program) made the queue first.
TEST(SharedQueuesTest, QueuesFollowTheInstalledScheduler) {
    // Holding the old queue keeps it alive, so its address cannot be reused and the inequality
    // check below is meaningful.
    dispatch::QueuePtr earlier;
    {
        ScopedThreadedScheduler threaded(2);
        earlier = serialQueue();
    }
    dispatch::ScopedManualScheduler scheduler;
    auto serial = serialQueue();
    EXPECT_NE(serial, earlier);
    bool ran = false;
    serial->async([&] { ran = true; });
    // With the manual scheduler, queued work waits for runUntilIdle(). A queue left over from the
    // threaded scheduler would not follow that drain.
    EXPECT_FALSE(ran);
    scheduler->runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(SharedQueuesThreadedTest, FirstUseFromManyThreadsMakesOneQueue) {
    ScopedThreadedScheduler scheduler(4);
    constexpr int threads = 16;
    std::mutex mutex;
    std::set<dispatch::Queue*> seen;
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
            start.arrive_and_wait();
            auto queue = serialQueue();
            // Taken after serialQueue() has returned. The lock protects only the set, so the calls
            // being tested can still overlap.
            std::lock_guard lock(mutex);
            seen.insert(queue.get());
        });
    }
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(seen.size(), 1u);
}
