/*
 * Checks the gravity that a simulated device derives from its pitch and roll in degrees, first as
 * exact values and then as slightly varying readings. Attitudes are set directly, by accumulated
 * tilts and turns, or by key-sized steps. The last test follows those steps through a motion
 * manager, on a manual scheduler, to the handler that receives the samples. The shared device
 * outlives a single test, so the test that moves it resets it before and after.
 */
#include "platform/sensors/SimulatedMotion.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/sensors/MotionManager.h"
#include "tests/platform/sensors/MotionReadings.h"

#include <gtest/gtest.h>

namespace {

using sensors::Acceleration;
using sensors::SimulatedMotion;
using sensors::test::readAs;
using sensors::test::readsAs;

struct AttitudeCase {
    double pitch;
    double roll;
    Acceleration gravity;
};

class SimulatedMotionAttitude : public testing::TestWithParam<AttitudeCase> {};

// Compared without a tolerance, so the components at quarter turns must be exact zeros and ones. A
// plain cosine of half pi in doubles gives about 6e-17 and would fail here.
TEST_P(SimulatedMotionAttitude, GravityFollowsTheAttitudeExactlyAtQuarterTurns) {
    SimulatedMotion motion;
    motion.setAttitude(GetParam().pitch, GetParam().roll);
    EXPECT_EQ(motion.gravity(), GetParam().gravity);
}

INSTANTIATE_TEST_SUITE_P(QuarterTurns, SimulatedMotionAttitude,
                         testing::Values(AttitudeCase{0, 0, {0, -1, 0}},     // upright portrait
                                         AttitudeCase{0, 90, {1, 0, 0}},     // top turned to the right
                                         AttitudeCase{0, 180, {0, 1, 0}},    // upside down
                                         AttitudeCase{0, 270, {-1, 0, 0}},   // top turned to the left
                                         AttitudeCase{0, -90, {-1, 0, 0}},   // negative roll wraps
                                         AttitudeCase{90, 0, {0, 0, -1}},    // flat, screen up
                                         AttitudeCase{-90, 0, {0, 0, 1}},    // flat, screen down
                                         AttitudeCase{120, 0, {0, 0, -1}})); // pitch is clamped

TEST(SimulatedMotion, TiltAndTurnAccumulateAndStayInRange) {
    SimulatedMotion motion;
    // Ten tilts ask for 150 degrees, but the pitch stops at 90.
    for (int i = 0; i < 10; ++i)
        motion.tilt(15);
    EXPECT_EQ(motion.pitch(), 90);
    // Counts back from the clamped 90 to 0. Had the excess been remembered, the pitch would now be
    // 60 and gravity would have a z part.
    motion.tilt(-90);
    // Roll wraps instead of stopping: 0 - 30 becomes 330, and 330 + 60 = 390 becomes 30.
    motion.turn(-30);
    EXPECT_DOUBLE_EQ(motion.roll(), 330);
    motion.turn(60);
    EXPECT_DOUBLE_EQ(motion.roll(), 30);
    auto g = motion.gravity();
    // At roll 30 and pitch 0, x is sin 30 and y is -cos 30.
    EXPECT_NEAR(g.x, 0.5, 1e-12);
    EXPECT_NEAR(g.y, -0.8660254037844386, 1e-12);
    EXPECT_EQ(g.z, 0);

    // Half way to flat: gravity shared between the screen and its long edge.
    motion.setAttitude(45, 0);
    g = motion.gravity();
    EXPECT_NEAR(g.y, -0.7071067811865476, 1e-12);
    EXPECT_NEAR(g.z, -0.7071067811865476, 1e-12);

    motion.reset();
    EXPECT_EQ(motion.gravity(), (Acceleration{0, -1, 0}));
}

TEST(SimulatedMotion, AStillDeviceReadsAfreshEachTimeInTheTrueDirection) {
    SimulatedMotion motion;
    motion.setAttitude(30, 45); // on the line between portrait and landscape
    const Acceleration g = motion.gravity();
    std::optional<Acceleration> last;
    for (int i = 0; i < 50; ++i) {
        const Acceleration r = *motion.currentGravity();
        EXPECT_TRUE(readsAs(r, g));
        // Equal ratios mean the variation scales the whole vector. Separate noise on each axis
        // would change the direction.
        EXPECT_NEAR(r.x / r.z, g.x / g.z, 1e-12) << "the direction is the attitude's";
        // At roll 45, x and y have practically the same size, so the slightest independent noise
        // could flip this comparison and with it the choice between portrait and landscape.
        EXPECT_EQ(std::abs(r.x) < std::abs(r.y), std::abs(g.x) < std::abs(g.y)) << "on the same side of it";
        if (last) {
            // Each reading is compared with the one just before it, not with older ones.
            EXPECT_NE(r, *last) << "reading " << i;
        }
        last = r;
    }
}

TEST(SimulatedMotion, UnavailableDeviceGivesNoSamples) {
    SimulatedMotion motion;
    motion.setAvailable(false);
    EXPECT_FALSE(motion.isDeviceMotionAvailable());
    EXPECT_FALSE(motion.currentGravity());
    // Reset brings back availability as well as the attitude.
    motion.reset();
    EXPECT_TRUE(motion.isDeviceMotionAvailable());
}

TEST(MotionBackend, TheSharedSimulatedDeviceIsTheDefault) {
    auto own = std::make_shared<SimulatedMotion>();
    sensors::setMotionBackend(own);
    EXPECT_EQ(sensors::motionBackend(), own);
    // Null selects the shared device again, which also keeps this test's own device from staying
    // installed for later tests.
    sensors::setMotionBackend(nullptr);
    EXPECT_EQ(sensors::motionBackend(), SimulatedMotion::shared());
}

// Signed numbers of presses and the gravity they must lead to. Six presses make a quarter turn, so
// one press is 15 degrees.
struct PressCase {
    int tiltPresses;
    int turnPresses;
    Acceleration gravity;
};

class SimulatedMotionPresses : public testing::TestWithParam<PressCase> {};

TEST_P(SimulatedMotionPresses, KeyPressesStepTheDeviceToExactAttitudes) {
    SimulatedMotion motion;
    // One press at a time, as a user holds the key down.
    const PressCase& c = GetParam();
    // Turns come before tilts. Single steps let rounding errors add up if there are any: after 24
    // of them the roll must again give exactly the upright gravity.
    for (int i = 0; i < std::abs(c.turnPresses); ++i)
        motion.stepTurn(c.turnPresses > 0 ? 1 : -1);
    for (int i = 0; i < std::abs(c.tiltPresses); ++i)
        motion.stepTilt(c.tiltPresses > 0 ? 1 : -1);
    EXPECT_EQ(motion.gravity(), c.gravity);
}

// Thirty presses back are -450 degrees, which wraps to 270, the same as one quarter back. Nine
// tilts would be 135 degrees and stop at 90. Once the device lies flat, its roll no longer affects
// gravity, as the last row shows.
INSTANTIATE_TEST_SUITE_P(
    Presses, SimulatedMotionPresses,
    testing::Values(PressCase{0, 6, {1, 0, 0}},    // a quarter clockwise: landscape, top to the right
                    PressCase{0, -6, {-1, 0, 0}},  // a quarter back
                    PressCase{0, 12, {0, 1, 0}},   // upside down
                    PressCase{0, 24, {0, -1, 0}},  // all the way round, no drift
                    PressCase{0, -30, {-1, 0, 0}}, // five quarters back
                    PressCase{6, 0, {0, 0, -1}},   // flat, screen up
                    PressCase{9, 0, {0, 0, -1}},   // no further than flat
                    PressCase{-6, 0, {0, 0, 1}},   // flat, screen down
                    PressCase{6, 6, {0, 0, -1}})); // turned, then laid flat

TEST(SimulatedMotion, ThePressesOfTheSharedDeviceReachTheMotionUpdates) {
    dispatch::ScopedManualScheduler scheduler;
    auto device = SimulatedMotion::shared();
    device->reset();
    std::vector<Acceleration> seen;
    {
        sensors::MotionManager manager; // the program's default back end
        manager.setDeviceMotionUpdateInterval(0.1);
        manager.startDeviceMotionUpdates(
            dispatch::mainQueue(), [&](const std::optional<sensors::DeviceMotion>& motion, const auto&) {
                if (motion) seen.push_back(motion->gravity);
            });
        // Each advance by one interval delivers one sample, so the attitude set before it is the
        // one seen.
        scheduler->advance(dispatch::seconds(0.1));
        // The count may be larger than one: this is a quarter turn in a single call.
        device->stepTurn(6);
        scheduler->advance(dispatch::seconds(0.1));
        // Two half steps back undo the turn, then the tilt lays the device flat. No sample falls
        // between these calls, so the states in between are not seen.
        device->stepTurn(-3);
        device->stepTurn(-3);
        device->stepTilt(6);
        scheduler->advance(dispatch::seconds(0.1));
        manager.stopDeviceMotionUpdates();
    }
    device->reset();
    // The samples carry the reading's variation, so they are compared with a tolerance, not for
    // equality.
    EXPECT_TRUE(readAs(seen, {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}));
}

} // namespace
