// The self-timer: the tick schedule on its own, then the shutter action on a
// camera controller under the manual scheduler (sounds, shown numbers, watch,
// cancel, the capture on the last tick).

#include "PhotoTestSupport.h"

#include "core/CameraController.h"
#include "core/CountdownSchedule.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/sensors/SystemSoundRecorder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// One recorded countdown: shown gets an entry on every tick, soundTenths only on ticks that play,
// so the two do not share an index. Each sound is named by the tenths left after its tick.
struct CountdownRun {
    int ticks = 0;
    std::vector<int> soundTenths;
    std::vector<int> shown;
};

// Feeds each step's tenthsLeft into the next call until a step captures. One second starts at 10:
// the first step leaves 9, the tenth leaves 0 and captures, so ticks ends at 10.
CountdownRun runCountdown(int seconds) {
    CountdownRun run;
    int tenths = seconds * 10;
    while (true) {
        const CountdownStep step = countdownStep(tenths);
        ++run.ticks;
        if (step.playsSound) run.soundTenths.push_back(step.tenthsLeft);
        run.shown.push_back(step.shownSeconds);
        tenths = step.tenthsLeft;
        if (step.captures) break;
        // Keeps a schedule that never captures from hanging the test. The longest case here, 30 s,
        // needs 300 ticks, so the limit cannot cut a proper run short.
        if (run.ticks > 1000) break;
    }
    return run;
}

// Counts down with both ends included: range(90, 40, 10) gives 90, 80, 70, 60, 50, 40. The step
// must be positive or the loop never ends; a start below downTo gives an empty list.
std::vector<int> range(int from, int downTo, int step) {
    std::vector<int> v;
    for (int t = from; t >= downTo; t -= step)
        v.push_back(t);
    return v;
}

// Joins the parts in the order given, without sorting or dropping repeats. The result is compared
// element by element with the recorded sounds, so callers must list the parts from most tenths
// left to fewest.
std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

} // namespace

TEST(CountdownSchedule, TimerSettingToSeconds) {
    // Zero and nullopt are different answers: zero is a countdown of no length, which still waits
    // for a tick, while nullopt (raw 1) means no countdown at all. Negative values fall to 0 and
    // values above 6 to 30.
    const std::pair<std::int64_t, std::optional<int>> table[] = {
        {-5, 0}, {0, 0}, {1, std::nullopt}, {2, 1}, {3, 3}, {4, 5}, {5, 10}, {6, 30}, {99, 30}};
    for (const auto& [raw, seconds] : table)
        EXPECT_EQ(selfTimerSeconds(raw), seconds) << "raw " << raw;
}

TEST(CountdownSchedule, TicksSoundsAndShownNumbersByTimerLength) {
    struct Case {
        int seconds;
        std::vector<int> sounds; // tenths left at each sound
    };
    // Shared by the timers longer than a second. The 1 s case leaves out the 10 because its first
    // tick already leaves 9, so that value is never reached.
    const std::vector<int> lastSecond = {10, 8, 6, 4, 2, 0};
    const Case cases[] = {
        {1, {8, 6, 4, 2, 0}},
        {3, concat({{25, 20, 15}, lastSecond})},
        {5, concat({{40, 30, 25, 20, 15}, lastSecond})},
        {10, concat({range(90, 40, 10), {30, 25, 20, 15}, lastSecond})},
        {30, concat({range(290, 40, 10), {30, 25, 20, 15}, lastSecond})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s");
        const CountdownRun run = runCountdown(c.seconds);
        // The capture falls on tick 10 × seconds exactly.
        EXPECT_EQ(run.ticks, c.seconds * 10);
        EXPECT_EQ(run.soundTenths, c.sounds);
        // One sound at most per tenth.
        EXPECT_EQ(std::set<int>(run.soundTenths.begin(), run.soundTenths.end()).size(),
                  run.soundTenths.size());
        // The view counts whole seconds down: seconds for the first ten ticks ... 1 at the end.
        EXPECT_EQ(countdownShownSecondsAtStart(c.seconds * 10), c.seconds);
        for (int i = 0; i < run.ticks; ++i) {
            // tenthsLeft is the value after tick i + 1. For 3 s, i = 0 gives 29 and shows 3, i = 9
            // gives 20 and still shows 3, i = 10 gives 19 and shows 2. The added one keeps the
            // final tick, with 0 left, at 1.
            const int tenthsLeft = c.seconds * 10 - 1 - i;
            EXPECT_EQ(run.shown[i], tenthsLeft / 10 + 1) << "tick " << i + 1;
        }
        EXPECT_EQ(run.shown.back(), 1);
    }
}

TEST(CountdownSchedule, ZeroLengthCapturesOnTheFirstTickSilently) {
    // The starting value decides here, not the end: a tick going from 1 to 0 sounds and shows 1,
    // but one that starts at 0 is silent and shows 0.
    const CountdownStep step = countdownStep(0);
    EXPECT_TRUE(step.captures);
    EXPECT_FALSE(step.playsSound);
    EXPECT_EQ(step.shownSeconds, 0);
}

// The shutter action on a camera controller ----------------------------------

namespace {

// The scheduler and the sound recorder are declared before the rig, so both are in place when the
// controller is built and are torn down only after it.
class Shutter : public ::testing::Test {
protected:
    dispatch::ScopedManualScheduler scheduler;
    sensors::ScopedSystemSoundRecorder sounds;
    std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>();
    PhotoRig rig{factory};

    // Work queued before and by the activation is run first and the call log cleared last, so
    // calls made during startup cannot appear in the sequences the tests compare.
    void SetUp() override {
        scheduler->runUntilIdle();
        rig.activate(false);
        scheduler->runUntilIdle();
        rig.delegate->clear();
    }

    // Keeps the logged calls that start with one of four prefixes, in their original order. Other
    // delegate calls are dropped, so a test can compare the whole countdown sequence exactly.
    std::vector<std::string> countdownCalls() {
        std::vector<std::string> out;
        for (const auto& c : rig.delegate->calls())
            if (c.rfind("showCountdown", 0) == 0 || c.rfind("updateCountdown", 0) == 0 ||
                c.rfind("hideCountdown", 0) == 0 || c.rfind("sendToWatch", 0) == 0)
                out.push_back(c);
        return out;
    }

    // Moves the virtual clock by one countdown step, so even the 30 s timer needs no real waiting.
    void tick() { scheduler->advance(dispatch::seconds(0.1)); }
};

} // namespace

TEST_F(Shutter, CountdownTableOnTheVirtualClock) {
    const std::pair<int, int> timers[] = {{2, 1}, {3, 3}, {4, 5}, {5, 10}, {6, 30}}; // raw value, seconds
    for (const auto& [raw, seconds] : timers) {
        SCOPED_TRACE(std::to_string(seconds) + " s");
        // One fixture serves all the timers, so the call log and the sounds are emptied for each.
        // The factory's captures pile up instead, which is why they are counted from
        // capturesBefore.
        rig.delegate->clear();
        sounds->clear();
        const std::size_t capturesBefore = factory->captures().size();
        rig.settings->set("timer", raw);
        const auto pressed = dispatch::now();
        rig.controller->shutterPressed();
        EXPECT_TRUE(rig.controller->isCountdownRunning());

        std::vector<std::string> expected = {"showCountdown " + std::to_string(seconds),
                                             "sendToWatch capture-stop-icon"};
        // One update is expected per tick, even when the number stays the same: the 1 s timer
        // gives ten calls with 1. The hide and the watch icon follow the last update.
        for (int n = seconds * 10 - 1; n >= 0; --n)
            expected.push_back("updateCountdown " + std::to_string(n / 10 + 1));
        expected.push_back("hideCountdown");
        expected.push_back("sendToWatch capture-icon");

        // Stops one tick short of the end: 29 ticks for 3 s, with the 30th made separately below
        // so that the capture can be pinned to it.
        for (int i = 1; i < seconds * 10; ++i)
            tick();
        // Not yet: the capture falls on tick 10 × seconds exactly.
        EXPECT_EQ(factory->captures().size(), capturesBefore);
        tick();
        EXPECT_EQ(factory->captures().size(), capturesBefore + 1);
        EXPECT_FALSE(rig.controller->isCountdownRunning());
        EXPECT_FLOAT_EQ(rig.controller->countdownTimerValue, 0.0f);
        EXPECT_EQ(countdownCalls(), expected);

        // Sounds on exact tenths: the n-th tenth left sounds at press + (10 s - n) tenths.
        const CountdownRun schedule = [&] {
            CountdownRun r;
            // n is the tenths left after a tick, whereas countdownStep takes the value before it,
            // hence n + 1. For 1 s, n = 9 asks about 10, which is silent, and n = 8 asks about 9,
            // which sounds.
            for (int n = seconds * 10 - 1; n >= 0; --n)
                if (countdownStep(n + 1).playsSound) r.soundTenths.push_back(n);
            return r;
        }();
        const auto played = sounds->played();
        // Must stop the test on a mismatch, because the loop below uses the index of a played
        // sound in the schedule as well.
        ASSERT_EQ(played.size(), schedule.soundTenths.size());
        for (std::size_t i = 0; i < played.size(); ++i) {
            EXPECT_EQ(played[i].sound, 1113u);
            const auto offset = played[i].time - pressed;
            const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(offset).count();
            // The value in tenths is a count of milliseconds, hence the factor of 100. For 3 s the
            // sound with 25 tenths left is due (30 - 25) × 100 = 500 ms after the press; the 1 ms
            // tolerance allows for the truncating cast.
            EXPECT_NEAR(static_cast<double>(tenths), (seconds * 10 - schedule.soundTenths[i]) * 100.0, 1.0);
        }
        // Nothing after the end.
        scheduler->advance(dispatch::seconds(2));
        EXPECT_EQ(sounds->count(), played.size());
        EXPECT_EQ(factory->captures().size(), capturesBefore + 1);
    }
}

TEST_F(Shutter, SecondPressCancels) {
    rig.settings->set("timer", 3);
    rig.controller->shutterPressed();
    // Twelve of the 30 ticks leave 1.8 s to go, so the press lands in the middle of the countdown,
    // after the sounds at 25 and 20 tenths.
    for (int i = 0; i < 12; ++i)
        tick();
    rig.controller->shutterPressed();
    EXPECT_FALSE(rig.controller->isCountdownRunning());
    const auto calls = countdownCalls();
    // Without this stop, a list shorter than two would make the unsigned size() - 2 below wrap to
    // a huge index.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "hideCountdown");
    EXPECT_EQ(calls.back(), "sendToWatch capture-icon");
    const std::size_t soundsAtCancel = sounds->count();
    // Five seconds is more than the 1.8 s that remained, so a tick or capture that outlived the
    // cancel would show up in the counts below.
    scheduler->advance(dispatch::seconds(5));
    EXPECT_EQ(factory->captures().size(), 0u);
    EXPECT_EQ(sounds->count(), soundsAtCancel);
    EXPECT_EQ(countdownCalls().size(), calls.size());
    // The next press starts afresh.
    rig.controller->shutterPressed();
    EXPECT_EQ(countdownCalls().back(), "sendToWatch capture-stop-icon");
    scheduler->advance(dispatch::seconds(3));
    EXPECT_EQ(factory->captures().size(), 1u);
}

TEST_F(Shutter, TimerOffOrUnreadableCapturesAtOnce) {
    // Three ways to have no countdown: raw 1 maps to no seconds, the text "3" is not taken as the
    // number 3, and the setting may be missing altogether.
    for (std::optional<foundation::Value> timer :
         {std::optional<foundation::Value>(1), std::optional<foundation::Value>("3"),
          std::optional<foundation::Value>()}) {
        const std::size_t before = factory->captures().size();
        if (timer)
            rig.settings->set("timer", *timer);
        else
            rig.settings->remove("timer");
        rig.controller->shutterPressed();
        EXPECT_FALSE(rig.controller->isCountdownRunning());
        EXPECT_EQ(rig.controller->countdownTimerValue, 0.0f);
        // Running the queued work is enough for the capture to arrive; the clock is not advanced
        // by a tick.
        scheduler->runUntilIdle();
        EXPECT_EQ(factory->captures().size(), before + 1);
    }
    // The log and the sounds are not cleared between rounds, so this one check covers all three
    // timers.
    EXPECT_TRUE(countdownCalls().empty());
    EXPECT_EQ(sounds->count(), 0u);
}

TEST_F(Shutter, ZeroTimerCapturesOnTheFirstTick) {
    rig.settings->set("timer", 0);
    rig.controller->shutterPressed();
    EXPECT_TRUE(rig.controller->isCountdownRunning());
    // Unlike the timer being off, a zero timer does not capture when the queue is merely drained.
    // Its capture waits for the first tick, a tenth of a second later.
    scheduler->runUntilIdle();
    EXPECT_EQ(factory->captures().size(), 0u);
    tick();
    EXPECT_EQ(factory->captures().size(), 1u);
    EXPECT_EQ(countdownCalls(),
              (std::vector<std::string>{"showCountdown 0", "sendToWatch capture-stop-icon",
                                        "updateCountdown 0", "hideCountdown", "sendToWatch capture-icon"}));
}

TEST_F(Shutter, CountdownRunsWithoutADelegate) {
    rig.controller->setDelegate({});
    rig.settings->set("timer", 2);
    rig.controller->shutterPressed();
    // Raw 2 is a 1 s timer, so this single advance covers all ten ticks. The five sounds are those
    // with 8, 6, 4, 2 and 0 tenths left.
    scheduler->advance(dispatch::seconds(1.0));
    EXPECT_EQ(factory->captures().size(), 1u);
    EXPECT_EQ(sounds->count(), 5u);
}
