/*
 * Checks repeating and one-shot timers against a virtual clock, so the number and the exact times
 * of events can be asserted. A timer source is given a handler and a schedule, must then be
 * resumed, and fires on its queue as the test advances the clock; cancelling it is final. Timer
 * does this setup in a single call, fires on the main queue unless given another, and stays alive
 * by itself until it is invalid.
 */
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using namespace dispatch;
using ::testing::ElementsAre;

namespace {

class TimerSourceTest : public ::testing::Test {
protected:
    ScopedManualScheduler scheduler;
    // Member order matters: the scheduler above must be installed before this queue is made and
    // before the start time is read, since both depend on the current scheduler.
    QueuePtr queue = makeSerialQueue("com.merrowfield.vantorelle.renderertimerqueue");
    TimePoint start = now();
};

TEST_F(TimerSourceTest, TenthSecondTimerFiresThirtyTimesInThreeSeconds) {
    auto source = makeTimerSource(queue);
    std::vector<Duration> at;
    source->setEventHandler([&] {
        EXPECT_TRUE(queue->isCurrent());
        at.push_back(now() - start);
    });
    source->schedule(seconds(0.1), seconds(0.1));
    source->resume();
    scheduler->advance(seconds(3));
    // An event due exactly at the end of the advance still counts: the first falls at 0.1 s and
    // the thirtieth at 3.0 s.
    ASSERT_EQ(at.size(), 30u);
    // Events stay on the grid start + k * interval: no drift over the run.
    for (std::size_t k = 0; k < at.size(); ++k) {
        EXPECT_EQ(at[k], (k + 1) * seconds(0.1)) << "event " << k;
    }
}

TEST_F(TimerSourceTest, AdvancingInSmallStepsFiresTheSameEvents) {
    auto source = makeTimerSource(queue);
    int fired = 0;
    source->setEventHandler([&] { ++fired; });
    source->schedule(seconds(0.1), seconds(0.1));
    source->resume();
    // Three hundred steps of 0.01 s cover the same 3 s, with one event every tenth step, so the
    // result does not depend on how the time is cut up.
    for (int i = 0; i < 300; ++i)
        scheduler->advance(seconds(0.01));
    EXPECT_EQ(fired, 30);
}

// Times are in seconds; run is how far the clock moves after resume, and expected is how many
// events fall within it.
struct ScheduleCase {
    double start, interval, leeway, run;
    int expected;
};

TEST_F(TimerSourceTest, StartIntervalAndLeewayAreKept) {
    const std::vector<ScheduleCase> cases = {
        {0.1, 0.1, 0.0, 3.0, 30},     // countdown tick
        {0.0, 0.033, 0.005, 1.0, 31}, // renderer frame tick, first event at once
        {2.0, 0.0, 0.0, 10.0, 1},     // zero interval: once
        {2.0, -1.0, 0.0, 10.0, 1},    // negative interval: once
        {0.5, 20.0, 1.0, 60.0, 3},    // location refresh
        {5.0, 1.0, 0.0, 4.9, 0},      // not due yet
    };
    // The clock is not reset between cases, so each start counts from the moment of its own
    // schedule call. With start 0 and interval 0.033, events fall at 0, 0.033 and so on up to
    // 0.99, which makes 31; with 0.5 and 20 they fall at 0.5, 20.5 and 40.5, and the next at 60.5
    // is past the run of 60.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " interval " << c.interval);
        auto source = makeTimerSource(queue);
        int fired = 0;
        source->setEventHandler([&] { ++fired; });
        source->schedule(seconds(c.start), seconds(c.interval), seconds(c.leeway));
        source->resume();
        scheduler->advance(seconds(c.run));
        source->cancel();
        EXPECT_EQ(fired, c.expected);
        // The settings are read back after cancel and as they were given, so a negative interval
        // stays negative although it fires only once.
        EXPECT_EQ(source->interval(), seconds(c.interval));
        EXPECT_EQ(source->leeway(), seconds(c.leeway));
    }
}

TEST_F(TimerSourceTest, NothingFiresUntilResumed) {
    auto source = makeTimerSource(queue);
    int fired = 0;
    source->setEventHandler([&] { ++fired; });
    source->schedule(seconds(0.1), seconds(0.1));
    // Ten events, at 0.1 to 1.0 s, fall due while the source is not yet resumed. After resume, the
    // clock at 1.05 has seen a single event for all of them, and the one at 1.1 s comes on the
    // original grid.
    scheduler->advance(seconds(1));
    EXPECT_EQ(fired, 0);
    source->resume();
    // The missed events fold into one, then the grid continues.
    scheduler->advance(seconds(0.05));
    EXPECT_EQ(fired, 1);
    scheduler->advance(seconds(0.05));
    EXPECT_EQ(fired, 2);
}

TEST_F(TimerSourceTest, RescheduleReplacesTheOldSchedule) {
    auto source = makeTimerSource(queue);
    std::vector<Duration> at;
    source->setEventHandler([&] { at.push_back(now() - start); });
    source->schedule(seconds(0.1), seconds(0.1));
    source->resume();
    scheduler->advance(seconds(0.25));
    // Measured from the current 0.25 s, so the event comes at 1.25 s. The old tick due at 0.3 s is
    // gone, and the running source needs no second resume.
    source->schedule(seconds(1), Duration::zero());
    scheduler->advance(seconds(5));
    EXPECT_THAT(at, ElementsAre(seconds(0.1), seconds(0.2), seconds(1.25)));
}

TEST_F(TimerSourceTest, CancelInsideHandlerStopsFurtherEvents) {
    auto source = makeTimerSource(queue);
    int fired = 0;
    // A raw pointer lets the handler reach its source without owning it; a shared pointer stored
    // here would have the source keep itself alive until cancelled.
    source->setEventHandler([&, raw = source.get()] {
        if (++fired == 3) raw->cancel();
    });
    source->schedule(seconds(0.1), seconds(0.1));
    source->resume();
    scheduler->advance(seconds(3));
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(source->isCancelled());
}

TEST_F(TimerSourceTest, CancelledSourceNeverFiresAgain) {
    auto source = makeTimerSource(queue);
    int fired = 0;
    source->setEventHandler([&] { ++fired; });
    source->schedule(Duration::zero(), seconds(0.1));
    source->resume();
    // Queued ahead of the first event: that event, already on its way, is dropped.
    queue->async([&] { source->cancel(); });
    scheduler->advance(seconds(1));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(source->isCancelled());
    // A new schedule and resume do not revive a cancelled source.
    source->schedule(Duration::zero(), seconds(0.1));
    source->resume();
    scheduler->advance(seconds(1));
    EXPECT_EQ(fired, 0);
}

TEST_F(TimerSourceTest, CancelReleasesTheHandler) {
    auto source = makeTimerSource(queue);
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    source->setEventHandler([owned] {});
    // Leaves the handler's copy as the only owner, so the weak pointer expires exactly when the
    // handler is released. That must happen within cancel itself, as the clock is never advanced
    // here.
    owned.reset();
    EXPECT_FALSE(watch.expired());
    source->cancel();
    EXPECT_TRUE(watch.expired());
}

TEST_F(TimerSourceTest, DroppedSourceStopsFiring) {
    int fired = 0;
    {
        auto source = makeTimerSource(queue);
        source->setEventHandler([&] { ++fired; });
        source->schedule(seconds(0.1), seconds(0.1));
        source->resume();
        // Ticks at 0.1, 0.2 and 0.3 s fire; then the scope drops the only pointer to the source,
        // and the tick due at 0.4 s must not come.
        scheduler->advance(seconds(0.35));
    }
    scheduler->advance(seconds(1));
    EXPECT_EQ(fired, 3);
}

// Has no queue of its own, because timers made without one run on the main queue. The start time
// is read after the scheduler is in place, so it is virtual time.
class TimerTest : public ::testing::Test {
protected:
    ScopedManualScheduler scheduler;
    TimePoint start = now();
};

TEST_F(TimerTest, NonRepeatingTimerFiresOnceThenIsInvalid) {
    std::vector<Duration> at;
    auto timer = Timer::scheduled(seconds(2), false, [&](Timer& t) {
        EXPECT_TRUE(mainQueue()->isCurrent());
        // The timer still counts as valid during its last event and turns invalid only after the
        // handler returns.
        EXPECT_TRUE(t.isValid());
        at.push_back(now() - start);
    });
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(timer->timeInterval(), seconds(2));
    scheduler->advance(seconds(1.9));
    EXPECT_TRUE(at.empty());
    scheduler->advance(seconds(10));
    EXPECT_THAT(at, ElementsAre(seconds(2)));
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, RepeatingTimerFiresUntilInvalidated) {
    int fired = 0;
    auto timer = Timer::scheduled(seconds(0.1), true, [&](Timer&) { ++fired; });
    scheduler->advance(seconds(1));
    EXPECT_EQ(fired, 10);
    EXPECT_TRUE(timer->isValid());
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    scheduler->advance(seconds(1));
    EXPECT_EQ(fired, 10);
}

TEST_F(TimerTest, InvalidateInsideHandler) {
    int fired = 0;
    // The returned pointer is discarded; the handler can still stop the timer through the
    // reference it is passed.
    Timer::scheduled(seconds(0.1), true, [&](Timer& t) {
        if (++fired == 5) t.invalidate();
    });
    scheduler->advance(seconds(3));
    EXPECT_EQ(fired, 5);
}

TEST_F(TimerTest, TimerStaysScheduledWhenTheCallerDropsIt) {
    int fired = 0;
    // Only a weak pointer is kept, so the caller's ownership ends with this statement and the
    // timer must be held elsewhere while scheduled. It fires at 0.5, 1.0, 1.5 and 2.0 s, then
    // invalidates itself and is freed.
    std::weak_ptr<Timer> watch = Timer::scheduled(seconds(0.5), true, [&](Timer& t) {
        if (++fired == 4) t.invalidate();
    });
    EXPECT_FALSE(watch.expired());
    scheduler->advance(seconds(10));
    EXPECT_EQ(fired, 4);
    EXPECT_TRUE(watch.expired()); // released once invalid
}

TEST_F(TimerTest, FiresOnTheGivenQueue) {
    auto queue = makeSerialQueue("vantorelle.serial-queue");
    bool onQueue = false;
    // The last argument replaces the main queue as the place where the handler runs.
    auto timer = Timer::scheduled(
        seconds(0.3), false, [&](Timer&) { onQueue = queue->isCurrent(); }, queue);
    scheduler->advance(seconds(0.3));
    EXPECT_TRUE(onQueue);
}

TEST_F(TimerTest, InvalidatedBeforeFiringNeverFires) {
    bool fired = false;
    auto timer = Timer::scheduled(seconds(2), false, [&](Timer&) { fired = true; });
    // Invalidating before the due time drops the pending event, so passing 2 s runs nothing.
    timer->invalidate();
    scheduler->advance(seconds(5));
    EXPECT_FALSE(fired);
}

} // namespace
