/*
 * Checks the output volume shared by the process and the sliders that mirror it. Volume changes
 * reach observers during the call itself, while sliders pick them up later on the main queue. That
 * queue is driven by a manual scheduler, so a test can look at a slider before and after the queue
 * runs. The volume outlives each test, so the fixture resets it on both sides.
 */
#include "platform/sensors/VolumeControl.h"
#include "platform/sensors/VolumeSlider.h"
#include "platform/sensors/VolumeView.h"

#include "platform/dispatch/Scheduler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using sensors::VolumeControl;
using sensors::VolumeSlider;

// The members are set up before the constructor's body and destroyed after the destructor's, so
// both resets run while the manual scheduler is in place.
class VolumeTest : public testing::Test {
protected:
    VolumeTest() { VolumeControl::shared().reset(); }
    ~VolumeTest() override { VolumeControl::shared().reset(); }

    VolumeControl& volume = VolumeControl::shared();
    dispatch::ScopedManualScheduler scheduler;
};

TEST_F(VolumeTest, KeysStepBySixteenthsWithinTheRange) {
    EXPECT_EQ(volume.volume(), 0.5f);
    volume.stepUp();
    // One step is a sixteenth: 0.5 + 0.0625. Sixteenths are exact in a float, so equality is
    // enough.
    EXPECT_EQ(volume.volume(), 0.5625f);
    volume.setVolume(0.99f);
    // 0.99 + 0.0625 would pass 1, so the step ends at the top. The step down from 0.01 ends at 0
    // likewise.
    volume.stepUp();
    EXPECT_EQ(volume.volume(), 1.0f);
    volume.setVolume(0.01f);
    volume.stepDown();
    EXPECT_EQ(volume.volume(), 0.0f);
    volume.setVolume(-3);
    EXPECT_EQ(volume.volume(), 0.0f);
    // NaN compares false with both limits, so a plain clamp would let it through. The volume must
    // stay a number.
    volume.setVolume(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(volume.volume(), 0.0f);
}

TEST_F(VolumeTest, EachKeyPressIsHeardUntilTheVolumeReachesAnEnd) {
    std::vector<float> heard;
    auto token = volume.observe([&](float v, const void*) { heard.push_back(v); });
    // The ninth press finds the volume at 1 already and is not reported.
    for (int i = 0; i < 9; ++i)
        volume.stepUp();
    ASSERT_EQ(heard.size(), 8u) << "from the middle, eight presses reach the top";
    EXPECT_EQ(heard.front(), 0.5625f);
    EXPECT_EQ(heard.back(), 1.0f);
    heard.clear();
    // Sixteen steps lead from 1 to 0, and the seventeenth changes nothing.
    for (int i = 0; i < 17; ++i)
        volume.stepDown();
    ASSERT_EQ(heard.size(), 16u);
    EXPECT_EQ(heard.back(), 0.0f);
    // Press 0 must give 0.9375 and press 15 must give 0, without rounding on the way.
    for (std::size_t i = 0; i < heard.size(); ++i)
        EXPECT_EQ(heard[i], 1.0f - (i + 1) * VolumeControl::kStep) << "press " << i;
}

TEST_F(VolumeTest, ObserversHearOnlyRealChangesWithTheirOrigin) {
    std::vector<std::pair<float, const void*>> heard;
    auto token = volume.observe([&](float v, const void* origin) { heard.emplace_back(v, origin); });
    int tag = 0;
    volume.setVolume(0.25f, &tag);
    // The same value again is no change, even though it comes from a different origin.
    volume.setVolume(0.25f);
    volume.setVolume(1.0f);
    volume.stepUp(); // at the top: no change, so a press there goes unseen
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (std::pair<float, const void*>{0.25f, &tag}));
    EXPECT_EQ(heard[1].first, 1.0f);
    // After cancelling, the change to 0.3 must leave the list at two entries.
    token.cancel();
    volume.setVolume(0.3f);
    EXPECT_EQ(heard.size(), 2u);
}

// Eight steps of a sixteenth from 0 make 0.5. If two threads read the same old volume, one step
// would be lost and the sum would be lower. The result is read after the joins, when no step can
// still be running.
TEST_F(VolumeTest, PressesFromManyThreadsAllCount) {
    volume.setVolume(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([this] { volume.stepUp(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(volume.volume(), 0.5f);
}

TEST_F(VolumeTest, SliderFollowsTheVolumeAndSendsItsActionOnTheMainQueue) {
    VolumeSlider slider;
    std::vector<float> seen;
    slider.addValueChangedAction([&] {
        EXPECT_TRUE(dispatch::mainQueue()->isCurrent());
        seen.push_back(slider.value());
    });
    EXPECT_EQ(slider.value(), 0.5f);
    volume.stepDown();
    // The step has changed the volume, but the slider's update is still waiting in the queue.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(slider.value(), 0.5f) << "the slider moves on the main queue";
    scheduler->runUntilIdle();
    EXPECT_EQ(seen, std::vector{0.4375f});
}

TEST_F(VolumeTest, SettingTheSliderSetsTheVolumeWithoutItsOwnAction) {
    VolumeSlider slider;
    VolumeSlider other;
    int own = 0;
    int others = 0;
    slider.addValueChangedAction([&] { ++own; });
    other.addValueChangedAction([&] { ++others; });
    slider.setValue(0.8f, false);
    EXPECT_EQ(volume.volume(), 0.8f);
    EXPECT_EQ(slider.value(), 0.8f);
    // The queue has to run before the counts mean anything, since actions are sent from there. The
    // other slider shows that the change did go out.
    scheduler->runUntilIdle();
    EXPECT_EQ(own, 0);
    EXPECT_EQ(others, 1);
    EXPECT_EQ(other.value(), 0.8f);
}

TEST_F(VolumeTest, ANonContinuousSliderReportsABurstOnceWithItsFinalValue) {
    for (bool continuous : {true, false}) {
        VolumeSlider slider;
        slider.setContinuous(continuous);
        std::vector<float> seen;
        slider.addValueChangedAction([&] { seen.push_back(slider.value()); });
        // The first pass leaves the volume at 0.625, so it is put back to 0.5. Running the queue
        // and clearing the list keeps that change out of the burst.
        volume.setVolume(0.5f);
        scheduler->runUntilIdle();
        seen.clear();
        volume.stepUp();
        volume.stepUp();
        scheduler->runUntilIdle();
        // The continuous slider shows 0.5625 during its first action although the volume is
        // already 0.625, so each queued update carries its own value.
        if (continuous)
            EXPECT_EQ(seen, (std::vector{0.5625f, 0.625f}));
        else
            EXPECT_EQ(seen, std::vector{0.625f});
    }
}

TEST_F(VolumeTest, ASliderGoneBeforeTheMainQueueRunsHearsNothing) {
    int calls = 0;
    {
        VolumeSlider slider;
        slider.addValueChangedAction([&] { ++calls; });
        // Queues an update for the slider, which is destroyed before the queue runs. The update
        // must then neither touch the slider nor call its action.
        volume.stepUp();
    }
    scheduler->runUntilIdle();
    EXPECT_EQ(calls, 0);
}

TEST_F(VolumeTest, AVolumeViewHasASliderOnlyWhereThereIsAnOutputVolume) {
    EXPECT_NE(sensors::VolumeView().slider(), nullptr);
    // A new view is made after the switch, so what is tested is the choice made for a fresh view.
    volume.setAvailable(false);
    EXPECT_EQ(sensors::VolumeView().slider(), nullptr);
}

} // namespace
