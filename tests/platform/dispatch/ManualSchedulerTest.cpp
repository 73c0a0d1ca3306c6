/*
 * Checks queues under a scheduler that runs nothing on its own, so order and time can be asserted
 * exactly without threads or sleeps. Blocks passed to async wait until the test calls runUntilIdle
 * or advance, and asyncAfter blocks also wait for the virtual clock to reach their due time; sync
 * runs its block at once. A queue stays tied to the scheduler that was current when it was made,
 * so a scheduler has to be installed first. The tests at the end manage that scope themselves to
 * cover nesting, restoring and a queue that outlives its scheduler.
 */
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dispatch;
using ::testing::ElementsAre;

namespace {

class ManualSchedulerTest : public ::testing::Test {
protected:
    // Built before the test body runs and destroyed after its locals, so queues made in a body
    // bind to this scheduler.
    ScopedManualScheduler scheduler;
};

TEST_F(ManualSchedulerTest, NothingRunsUntilDrained) {
    auto queue = makeSerialQueue("vantorelle.serial-queue");
    bool ran = false;
    queue->async([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    EXPECT_EQ(scheduler->runUntilIdle(), 1u);
    EXPECT_TRUE(ran);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(ManualSchedulerTest, RunsAcrossQueuesInOrderQueued) {
    auto serial = makeSerialQueue("vantorelle.serial-queue");
    auto video = makeSerialQueue("vantorelle.video-queue");
    auto guarded = makeConcurrentQueue("vantorelle.sync_queue");
    std::vector<std::string> order;
    // The label is copied into the returned block because the parameter is gone by the time the
    // block runs; the vector is taken by reference and must outlive the drain.
    auto record = [&](std::string what) { return [&order, what] { order.push_back(what); }; };
    serial->async(record("s1"));
    video->async(record("v1"));
    mainQueue()->async(record("m1"));
    guarded->asyncBarrier(record("g1"));
    globalQueue()->async(record("q1"));
    serial->async(record("s2"));
    // The drain follows one order shared by all the queues instead of emptying them in turn: s2
    // comes last although its queue was used first, and the barrier neither overtakes nor delays
    // other queues' blocks.
    EXPECT_EQ(scheduler->runUntilIdle(), 6u);
    EXPECT_THAT(order, ElementsAre("s1", "v1", "m1", "g1", "q1", "s2"));
}

TEST_F(ManualSchedulerTest, BlocksQueuedWhileRunningRunInTheSameDrain) {
    auto queue = makeSerialQueue("q");
    std::vector<int> order;
    // When this block runs, the block pushing 2 is already waiting, so the nested one lands behind
    // it. That one in turn queues the block pushing 4, and the drain goes on until nothing is
    // left, which gives a count of 4 from only two blocks queued up front.
    queue->async([&] {
        order.push_back(1);
        queue->async([&] {
            order.push_back(3);
            mainQueue()->async([&] { order.push_back(4); });
        });
    });
    queue->async([&] { order.push_back(2); });
    EXPECT_EQ(scheduler->runUntilIdle(), 4u);
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));
}

TEST_F(ManualSchedulerTest, SyncRunsInlineAndMarksQueueCurrent) {
    auto serial = makeSerialQueue("vantorelle.serial-queue");
    auto guarded = makeConcurrentQueue("vantorelle.sync_queue");
    bool pendingRan = false;
    // Left pending on purpose: sync under this scheduler does not drain earlier blocks first, even
    // on a serial queue, so this one must still be waiting after syncResult returns.
    serial->async([&] { pendingRan = true; });
    EXPECT_EQ(currentQueue(), nullptr);
    int value = serial->syncResult([&] {
        EXPECT_TRUE(serial->isCurrent());
        EXPECT_EQ(currentQueue(), serial.get());
        // Nested sync onto another queue: both are being run.
        guarded->sync([&] {
            EXPECT_EQ(currentQueue(), guarded.get());
            EXPECT_TRUE(serial->isCurrent());
        });
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(pendingRan);
    EXPECT_FALSE(serial->isCurrent());
    EXPECT_EQ(currentQueue(), nullptr);
}

TEST_F(ManualSchedulerTest, DrainedBlocksSeeTheirQueueAsCurrent) {
    auto serial = makeSerialQueue("vantorelle.serial-queue");
    // Null is also what currentQueue gives outside a block, so the check fails if the block never
    // runs.
    const Queue* seen = nullptr;
    bool mainSeen = false;
    serial->async([&] { seen = currentQueue(); });
    // isCurrent comes first so that currentQueue is dereferenced only while the main queue is
    // being run.
    mainQueue()->async([&] { mainSeen = mainQueue()->isCurrent() && currentQueue()->isMain(); });
    scheduler->runUntilIdle();
    EXPECT_EQ(seen, serial.get());
    EXPECT_TRUE(mainSeen);
}

TEST_F(ManualSchedulerTest, ConcurrentReadFromInsideItsOwnBlockRunsInline) {
    auto guarded = makeConcurrentQueue("vantorelle.sync_queue");
    int value = 0;
    bool read = false;
    guarded->asyncBarrier([&] {
        value = 5;
        // The read comes from inside the barrier block it would otherwise have to wait for. It has
        // to run inline and see the 5 just written, or the block would be waiting for itself.
        read = guarded->syncResult([&] { return value; }) == 5;
    });
    scheduler->runUntilIdle();
    EXPECT_TRUE(read);
}

TEST_F(ManualSchedulerTest, QueueLabelsAndKindsAreKept) {
    auto serial = makeSerialQueue("vantorelle.serial-queue");
    auto guarded = makeConcurrentQueue("vantorelle.sync_queue");
    EXPECT_EQ(serial->label(), "vantorelle.serial-queue");
    EXPECT_EQ(serial->kind(), QueueKind::serial);
    EXPECT_EQ(guarded->label(), "vantorelle.sync_queue");
    EXPECT_EQ(guarded->kind(), QueueKind::concurrent);
    EXPECT_TRUE(mainQueue()->isMain());
    EXPECT_EQ(mainQueue()->kind(), QueueKind::serial);
    // Repeated calls must hand back the same queue, as must global queues asked for with the same
    // QoS.
    EXPECT_EQ(mainQueue(), mainQueue());
    EXPECT_EQ(globalQueue(QoS::userInitiated), globalQueue(QoS::userInitiated));
    EXPECT_EQ(globalQueue()->kind(), QueueKind::concurrent);
}

TEST_F(ManualSchedulerTest, VirtualClockStartsAtAFixedPoint) {
    // The virtual clock starts at 1000 s whatever the real time is and moves only through advance,
    // here to 1002.5 s.
    EXPECT_EQ(now(), TimePoint(std::chrono::seconds(1000)));
    scheduler->advance(seconds(2.5));
    EXPECT_EQ(now(), TimePoint(std::chrono::seconds(1000)) + seconds(2.5));
}

struct Delayed {
    double delay;
    const char* name;
};

TEST_F(ManualSchedulerTest, AsyncAfterRunsInDueOrderAtDueTime) {
    const std::vector<Delayed> cases = {
        {0.3, "c"}, {0.1, "a"}, {2.0, "e"}, {0.3, "d"}, {0.2, "b"}, {5.0, "late"},
    };
    auto queue = makeSerialQueue("vantorelle.serial-queue");
    const TimePoint start = now();
    std::vector<std::string> order;
    std::vector<Duration> at;
    for (const auto& c : cases) {
        // Each block records the clock as it runs, which shows that advance stops at every due
        // time on the way instead of jumping to its target first.
        queue->asyncAfter(seconds(c.delay), [&, name = std::string(c.name)] {
            order.push_back(name);
            at.push_back(now() - start);
        });
    }
    // At 0.29 only a (0.1) and b (0.2) are due. The next advance reaches 2.29, running c and d at
    // 0.3 in the order they were queued, then e at 2.0; the block due at 5.0 stays unrun.
    scheduler->advance(seconds(0.29));
    EXPECT_THAT(order, ElementsAre("a", "b"));
    scheduler->advance(seconds(2.0));
    EXPECT_THAT(order, ElementsAre("a", "b", "c", "d", "e"));
    EXPECT_THAT(at, ElementsAre(seconds(0.1), seconds(0.2), seconds(0.3), seconds(0.3), seconds(2.0)));
    // The clock ends at the full distance advanced, not at the last event's 2.0.
    EXPECT_EQ(now() - start, seconds(2.29));
}

TEST_F(ManualSchedulerTest, DelayedBlockQueuesOthersThatRunBeforeTheNextDueTime) {
    auto queue = makeSerialQueue("q");
    std::vector<std::string> order;
    queue->asyncAfter(seconds(0.1), [&] {
        order.push_back("first");
        // Queued at 0.1 with no delay, so it runs before the clock moves on to 0.2, even though a
        // single advance covers both due times.
        mainQueue()->async([&] { order.push_back("follow-up"); });
    });
    queue->asyncAfter(seconds(0.2), [&] { order.push_back("second"); });
    scheduler->advance(seconds(1));
    EXPECT_THAT(order, ElementsAre("first", "follow-up", "second"));
}

TEST_F(ManualSchedulerTest, ZeroDelayRunsOnNextDrain) {
    auto queue = makeSerialQueue("q");
    bool ran = false;
    queue->asyncAfter(Duration::zero(), [&] { ran = true; });
    // No advance is needed: a zero delay is already due at the current virtual time.
    scheduler->runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(ScopedManualSchedulerTest, RestoresThePreviousScheduler) {
    auto outer = std::make_shared<ManualScheduler>();
    // install returns the scheduler it replaces, which is put back at the end so that this test
    // leaves no trace in the process-wide setting.
    auto before = Scheduler::install(outer);
    {
        ScopedManualScheduler scoped;
        EXPECT_EQ(&Scheduler::current(), &*scoped);
    }
    EXPECT_EQ(&Scheduler::current(), outer.get());
    Scheduler::install(before);
}

TEST(ScopedManualSchedulerTest, QueuesKeepTheSchedulerTheyWereMadeUnder) {
    ScopedManualScheduler outer;
    auto queue = makeSerialQueue("vantorelle.serial-queue");
    bool ran = false;
    bool timerFired = false;
    {
        ScopedManualScheduler inner;
        queue->async([&] { ran = true; });
        // Made while the inner scheduler is current, yet the source follows its queue and so fires
        // by the outer clock.
        auto source = makeTimerSource(queue);
        source->setEventHandler([&] { timerFired = true; });
        source->schedule(seconds(1), Duration::zero());
        source->resume();
        EXPECT_EQ(inner->runUntilIdle(), 0u);
        inner->advance(seconds(2));
        EXPECT_FALSE(ran);
        EXPECT_FALSE(timerFired);
        // One advance of the outer scheduler runs the waiting async block and also reaches the
        // timer's due time of 1 s.
        outer->advance(seconds(1));
        EXPECT_TRUE(ran);
        EXPECT_TRUE(timerFired);
    }
}

TEST(ManualSchedulerLifetimeTest, QueueOutlivingItsSchedulerDropsBlocks) {
    // Declared outside the scope so that the queue is still held after its scheduler has gone.
    QueuePtr queue;
    {
        ScopedManualScheduler scoped;
        queue = makeSerialQueue("q");
    }
    bool asyncRan = false;
    bool syncRan = false;
    queue->async([&] { asyncRan = true; });
    queue->sync([&] { syncRan = true; }); // sync still runs inline
    EXPECT_FALSE(asyncRan);
    EXPECT_TRUE(syncRan);
}

using ManualSchedulerDeathTest = ManualSchedulerTest;

TEST_F(ManualSchedulerDeathTest, SyncOntoTheRunningSerialQueueAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = makeSerialQueue("vantorelle.serial-queue");
    // The outer sync makes the queue current; the inner one would wait for the very block it is
    // called from, so the process aborts with a message instead of hanging.
    EXPECT_DEATH(queue->sync([&] { queue->sync([] {}); }),
                 "sync onto serial queue \"vantorelle.serial-queue\" from a block running on it");
}

TEST_F(ManualSchedulerDeathTest, SyncBarrierOntoTheRunningConcurrentQueueAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = makeConcurrentQueue("vantorelle.sync_queue");
    // A plain nested sync on a concurrent queue runs inline, but a barrier must wait for running
    // blocks to finish, and the caller is one of them.
    EXPECT_DEATH(queue->sync([&] { queue->syncBarrier([] {}); }), "sync barrier onto concurrent queue");
}

} // namespace
