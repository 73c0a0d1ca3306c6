/*
 * Tests a handler that turns volume changes into button presses. Two seconds after its start it
 * arms itself and remembers the volume; from then on a change calls the up or down action,
 * depending on how the new volume compares with the remembered one, and the volume is put back.
 * The changes reach the handler through the scheduler, so a test has to run it before looking at
 * the result. The volume control is shared, so the fixture resets it around each test.
 */
#include "core/VolumeButtonHandler.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/sensors/VolumeControl.h"

#include <gtest/gtest.h>

namespace {

using dispatch::seconds;
using sensors::VolumeControl;

class VolumeButtonHandlerTest : public testing::Test {
protected:
    VolumeButtonHandlerTest() { volume.reset(); }
    ~VolumeButtonHandlerTest() override { volume.reset(); }

    std::shared_ptr<VolumeButtonHandler> makeHandler() {
        return VolumeButtonHandler::make([this] { ++ups; }, [this] { ++downs; });
    }
    /// Made, started and armed at `initial`.
    std::shared_ptr<VolumeButtonHandler> armedHandler(float initial) {
        // Set before the start, so that arming finds this volume and the change itself is not
        // taken for a press.
        volume.setVolume(initial);
        auto handler = makeHandler();
        handler->start();
        scheduler->advance(seconds(2.0));
        return handler;
    }
    // Running until idle completes both halves of a press, the action and the restoring of the
    // volume.
    void press(bool up) {
        up ? volume.stepUp() : volume.stepDown();
        scheduler->runUntilIdle();
    }

    dispatch::ScopedManualScheduler scheduler;
    VolumeControl& volume = VolumeControl::shared();
    int ups = 0;
    int downs = 0;
};

TEST_F(VolumeButtonHandlerTest, PressesAreCaughtOnlyFromTwoSecondsAfterStart) {
    auto handler = makeHandler();
    EXPECT_TRUE(handler->hasSlider());
    handler->start();
    EXPECT_TRUE(handler->isStarted());
    scheduler->advance(seconds(1.9));
    press(true);
    EXPECT_EQ(ups + downs, 0);
    EXPECT_EQ(volume.volume(), 0.5625f) << "an early press changes the volume as usual";
    EXPECT_FALSE(handler->currentVolume());

    scheduler->advance(seconds(0.1));
    EXPECT_EQ(handler->currentVolume(), 0.5625f) << "the arming remembers the changed volume";
    press(true);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(volume.volume(), 0.5625f);
}

// `remembered` is the volume after arming. At either end of the scale it is moved inwards by 0.01,
// from 1.0 to 0.99 and from 0.0 to 0.01, because at the very end a press outwards could not change
// the volume and would go unseen.
struct PressCase {
    float initial;
    bool up;
    float remembered;
    int ups;
    int downs;
};

class VolumeButtonPress : public VolumeButtonHandlerTest, public testing::WithParamInterface<PressCase> {};

TEST_P(VolumeButtonPress, CallsTheMatchingActionAndRestoresTheVolume) {
    const auto& c = GetParam();
    auto handler = armedHandler(c.initial);
    EXPECT_EQ(handler->currentVolume(), c.remembered);
    EXPECT_EQ(volume.volume(), c.remembered);
    press(c.up);
    EXPECT_EQ(ups, c.ups);
    EXPECT_EQ(downs, c.downs);
    EXPECT_EQ(volume.volume(), c.remembered);
    // The restore is not taken for another press.
    scheduler->runUntilIdle();
    EXPECT_EQ(ups + downs, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeButtonPress,
    testing::Values(PressCase{0.5f, true, 0.5f, 1, 0}, PressCase{0.5f, false, 0.5f, 0, 1},
                    PressCase{1.0f, true, 0.99f, 1, 0}, PressCase{1.0f, false, 0.99f, 0, 1},
                    PressCase{0.0f, false, 0.01f, 0, 1}, PressCase{0.0f, true, 0.01f, 1, 0}));

// Called directly with the volume still at 0.5: only a volume below the remembered one counts as
// down, so equality falls to up.
TEST_F(VolumeButtonHandlerTest, AChangeEndingAtTheRememberedVolumeCountsAsUp) {
    auto handler = armedHandler(0.5f);
    handler->handleVolumeChange();
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(downs, 0);
}

// Both steps happen before the scheduler runs, so the handler sees a single change, from 0.5 to
// 0.375.
TEST_F(VolumeButtonHandlerTest, ABurstOfStepsIsOnePress) {
    auto handler = armedHandler(0.5f);
    volume.stepDown();
    volume.stepDown();
    scheduler->runUntilIdle();
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(volume.volume(), 0.5f);
}

// Rounds 0, 2 and 4 go up, 1 and 3 down. Each press is restored before the next, so all of them
// start from 0.5.
TEST_F(VolumeButtonHandlerTest, EveryPressIsHandled) {
    auto handler = armedHandler(0.5f);
    for (int i = 0; i < 5; ++i)
        press(i % 2 == 0);
    EXPECT_EQ(ups, 3);
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(volume.volume(), 0.5f);
}

// Once armed, the handler is kept alive only by its owner; observing the volume does not hold it.
TEST_F(VolumeButtonHandlerTest, AReleasedHandlerNoLongerReacts) {
    auto handler = armedHandler(0.5f);
    handler.reset();
    press(true);
    EXPECT_EQ(ups, 0);
    EXPECT_EQ(volume.volume(), 0.5625f) << "nothing puts the volume back any more";
}

TEST_F(VolumeButtonHandlerTest, ReleasedBeforeArmingTheArmingStillRuns) {
    volume.setVolume(1.0f);
    std::weak_ptr<VolumeButtonHandler> weak;
    {
        auto handler = makeHandler();
        handler->start();
        weak = handler;
    }
    EXPECT_FALSE(weak.expired()) << "the pending arming keeps it";
    scheduler->advance(seconds(2.0));
    EXPECT_TRUE(weak.expired());
    // Arming moved the volume from 1.0 to 0.99 although the owner had already let go.
    EXPECT_EQ(volume.volume(), 0.99f);
    press(true);
    EXPECT_EQ(ups, 0);
}

// The action drops the owner's reference while the handler is still dealing with the press, so the
// handler has to stay alive until the volume is back at 0.5.
TEST_F(VolumeButtonHandlerTest, AnActionMayReleaseTheHandler) {
    std::shared_ptr<VolumeButtonHandler> handler;
    handler = VolumeButtonHandler::make([&] { handler.reset(); }, [] {});
    handler->start();
    scheduler->advance(seconds(2.0));
    press(true);
    EXPECT_FALSE(handler);
    EXPECT_EQ(volume.volume(), 0.5f) << "the press still restores the volume";
}

// Without a slider the arming does not take place: no volume is remembered, and 1.0 is not lowered
// to 0.99.
TEST_F(VolumeButtonHandlerTest, WithoutASliderItNeverReactsNorTouchesTheVolume) {
    volume.setVolume(1.0f);
    volume.setAvailable(false);
    auto handler = makeHandler();
    EXPECT_FALSE(handler->hasSlider());
    handler->start();
    scheduler->advance(seconds(2.0));
    EXPECT_FALSE(handler->currentVolume());
    EXPECT_EQ(volume.volume(), 1.0f);
    press(false);
    EXPECT_EQ(ups + downs, 0);
}

} // namespace
