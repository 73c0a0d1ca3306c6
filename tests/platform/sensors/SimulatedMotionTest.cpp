#include "platform/sensors/SimulatedMotion.h"

#include <gtest/gtest.h>

namespace {

using sensors::Acceleration;
using sensors::SimulatedMotion;

struct AttitudeCase {
    double pitch;
    double roll;
    Acceleration gravity;
};

class SimulatedMotionAttitude : public testing::TestWithParam<AttitudeCase> {};

TEST_P(SimulatedMotionAttitude, GravityFollowsTheAttitudeExactlyAtQuarterTurns) {
    SimulatedMotion motion;
    motion.setAttitude(GetParam().pitch, GetParam().roll);
    EXPECT_EQ(motion.currentGravity(), GetParam().gravity);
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
    for (int i = 0; i < 10; ++i)
        motion.tilt(15);
    EXPECT_EQ(motion.pitch(), 90);
    motion.tilt(-90);
    motion.turn(-30);
    EXPECT_DOUBLE_EQ(motion.roll(), 330);
    motion.turn(60);
    EXPECT_DOUBLE_EQ(motion.roll(), 30);
    auto g = *motion.currentGravity();
    EXPECT_NEAR(g.x, 0.5, 1e-12);
    EXPECT_NEAR(g.y, -0.8660254037844386, 1e-12);
    EXPECT_EQ(g.z, 0);

    // Half way to flat: gravity shared between the screen and its long edge.
    motion.setAttitude(45, 0);
    g = *motion.currentGravity();
    EXPECT_NEAR(g.y, -0.7071067811865476, 1e-12);
    EXPECT_NEAR(g.z, -0.7071067811865476, 1e-12);

    motion.reset();
    EXPECT_EQ(motion.currentGravity(), (Acceleration{0, -1, 0}));
}

TEST(SimulatedMotion, UnavailableDeviceGivesNoSamples) {
    SimulatedMotion motion;
    motion.setAvailable(false);
    EXPECT_FALSE(motion.isDeviceMotionAvailable());
    EXPECT_FALSE(motion.currentGravity());
    motion.reset();
    EXPECT_TRUE(motion.isDeviceMotionAvailable());
}

TEST(MotionBackend, TheSharedSimulatedDeviceIsTheDefault) {
    auto own = std::make_shared<SimulatedMotion>();
    sensors::setMotionBackend(own);
    EXPECT_EQ(sensors::motionBackend(), own);
    sensors::setMotionBackend(nullptr);
    EXPECT_EQ(sensors::motionBackend(), SimulatedMotion::shared());
}

} // namespace
