/*
 * Checks SyncType, a value holder shared between threads. setIfChanged() compares the new value
 * with the held one, writes only if they differ and returns whether it wrote, while value() reads
 * it back. The first tests cover the comparison rules on one thread with a manual scheduler. The
 * threaded ones show that compare and write act as one step, that reads are whole, and that a
 * thread sees its own writes.
 */
#include "core/SyncType.h"

#include "controls/options/SettingStateType.h"
#include "platform/dispatch/Scheduler.h"
#include "tests/core/settings/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <latch>
#include <limits>
#include <vector>

// The returned flag lets a caller run an action once per transition: of two equal sets in a row,
// only the first reports true.
TEST(SyncTypeTest, SetIfChangedIsAOncePerTransitionLatch) {
    dispatch::ScopedManualScheduler scheduler;
    SyncType<bool> isActive(false);

    EXPECT_TRUE(isActive.setIfChanged(true));
    EXPECT_FALSE(isActive.setIfChanged(true)) << "a second activation must not run";
    EXPECT_TRUE(isActive.value());
    EXPECT_TRUE(isActive.setIfChanged(false));
    EXPECT_FALSE(isActive.setIfChanged(false));
    EXPECT_FALSE(isActive.value());
}

TEST(SyncTypeTest, SettingTheHeldValueWritesNothing) {
    dispatch::ScopedManualScheduler scheduler;
    SyncType<SettingStateType> state(SettingStateType::auto_);
    EXPECT_FALSE(state.setIfChanged(SettingStateType::auto_));
    EXPECT_TRUE(state.setIfChanged(SettingStateType::manual));
    EXPECT_EQ(state.value(), SettingStateType::manual);
}

// NaN is not equal to itself, so the comparison finds a difference even when NaN is already held.
// Code that acts on the result will act on each such set.
TEST(SyncTypeTest, NotANumberReportsAChangeOnEverySet) {
    dispatch::ScopedManualScheduler scheduler;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SyncType<float> iso(nan);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(iso.setIfChanged(nan)) << "set " << i;
    EXPECT_TRUE(std::isnan(iso.value()));

    SyncType<float> bias(1.0f);
    EXPECT_TRUE(bias.setIfChanged(nan));
    EXPECT_TRUE(bias.setIfChanged(nan));
    // Leaving NaN for a number counts as one change. After that the usual rule holds again and the
    // repeated 1.0 reports none.
    EXPECT_TRUE(bias.setIfChanged(1.0f));
    EXPECT_FALSE(bias.setIfChanged(1.0f));
}

TEST(SyncTypeTest, NegativeZeroEqualsZero) {
    dispatch::ScopedManualScheduler scheduler;
    SyncType<float> value(0.0f);
    EXPECT_FALSE(value.setIfChanged(-0.0f));
    // 0.0 and -0.0 compare equal, so only the sign bit can show whether the held value was
    // overwritten.
    EXPECT_FALSE(std::signbit(value.value())) << "an equal value must not be written";

    SyncType<double> other(-0.0);
    EXPECT_FALSE(other.setIfChanged(0.0));
}

TEST(SyncTypeTest, EachInstanceOwnsItsLabelledConcurrentQueue) {
    dispatch::ScopedManualScheduler scheduler;
    SyncType<int> a(0);
    SyncType<int> b(0);
    ASSERT_TRUE(a.syncQueue());
    EXPECT_EQ(a.syncQueue()->label(), "vantorelle.sync_queue");
    EXPECT_EQ(a.syncQueue()->kind(), dispatch::QueueKind::concurrent);
    // The labels are the same for each instance, so it is the queue object, not its name, that
    // keeps instances apart.
    EXPECT_NE(a.syncQueue(), b.syncQueue());
}

// Many blocks race to set true on one false value, on real worker threads:
// exactly one may report the change, round after round.
TEST(SyncTypeThreadedTest, ExactlyOneRacingSetReportsTheChange) {
    ScopedThreadedScheduler scheduler(8);
    constexpr int rounds = 200;
    constexpr int racers = 16;
    auto global = dispatch::globalQueue();
    std::vector<dispatch::QueuePtr> serials;
    for (int i = 0; i < 4; ++i)
        serials.push_back(dispatch::makeSerialQueue("racer"));

    for (int round = 0; round < rounds; ++round) {
        // A new flag, counter and latch for each round give the racers a false value to flip
        // again. The wait at the end of the round comes before these locals go out of scope.
        SyncType<bool> flag(false);
        std::atomic<int> changes{0};
        std::latch done(racers);
        for (int r = 0; r < racers; ++r) {
            // Even racers go to the global queue and odd ones to the serial queues: 1, 3, 5 and 7
            // take queues 0 to 3, and 9 starts at 0 again. Two racers on one serial queue run in
            // turn, so the overlap comes from different queues.
            auto& queue = r % 2 == 0 ? global : serials[static_cast<std::size_t>(r / 2) % serials.size()];
            queue->async([&] {
                // If comparing and writing were separate steps, two racers could both see false
                // and both count a change.
                if (flag.setIfChanged(true)) changes.fetch_add(1);
                done.count_down();
            });
        }
        done.wait();
        ASSERT_EQ(changes.load(), 1) << "round " << round;
        ASSERT_TRUE(flag.value());
    }
}

// A value wider than a machine word: a read must never see half of one write
// and half of another.
TEST(SyncTypeThreadedTest, ReadsNeverSeeATornValue) {
    ScopedThreadedScheduler scheduler(8);
    using Wide = std::array<std::int64_t, 4>;
    // Four equal numbers make a torn read visible, because a mix of two writes would have unequal
    // elements.
    SyncType<Wide> shared(Wide{0, 0, 0, 0});
    constexpr int writers = 4;
    constexpr int readers = 8;
    constexpr int iterations = 2000;
    std::atomic<int> torn{0};
    std::atomic<int> changes{0};
    std::latch done(writers + readers);
    auto global = dispatch::globalQueue();

    for (int w = 0; w < writers; ++w) {
        global->async([&, w] {
            for (int i = 1; i <= iterations; ++i) {
                // Gives each writer a range of its own: writer 0 uses 1 to 2000, writer 1 uses
                // 2001 to 4000. None is 0, so the first write differs from the starting value too.
                const std::int64_t v = static_cast<std::int64_t>(w) * iterations + i;
                if (shared.setIfChanged(Wide{v, v, v, v})) changes.fetch_add(1);
            }
            done.count_down();
        });
    }
    for (int r = 0; r < readers; ++r) {
        global->async([&] {
            for (int i = 0; i < iterations; ++i) {
                const Wide seen = shared.value();
                if (seen[0] != seen[1] || seen[1] != seen[2] || seen[2] != seen[3]) torn.fetch_add(1);
            }
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(torn.load(), 0);
    // Every writer's values are distinct from each other's, so every set changed it.
    EXPECT_EQ(changes.load(), writers * iterations);
}

TEST(SyncTypeThreadedTest, AReadAfterASetOnTheSameThreadSeesTheNewValue) {
    ScopedThreadedScheduler scheduler(4);
    SyncType<int> counter(0);
    std::atomic<int> stale{0};
    std::latch done(4);
    for (int t = 0; t < 4; ++t) {
        dispatch::globalQueue()->async([&, t] {
            for (int i = 0; i < 1000; ++i) {
                // The value carries its writer: i stays below 100000, so dividing by 100000 gives
                // t back. Thread 2 at i = 37 writes 200037, and 200037 / 100000 = 2.
                const int mine = t * 100000 + i;
                counter.setIfChanged(mine);
                // Another thread may have written since; what must never come
                // back is a value older than the one this thread just wrote.
                const int seen = counter.value();
                // A value from another thread is fine. One from this thread that is not the latest
                // must be an earlier write, since later ones have not happened yet.
                if (seen != mine && seen / 100000 == t) stale.fetch_add(1);
            }
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(stale.load(), 0);
}
