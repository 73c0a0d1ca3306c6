/*
 * Checks how a motion manager turns a simulated device into timed samples on a queue the caller
 * chooses. The fixture's handler stores each sample or error along with whether it came on that
 * queue, and the device counts how often updates begin and end. Time passes only when a test
 * advances the manual scheduler, so the number of samples follows exactly from the interval.
 * Starting and stopping must keep the begin and end counts paired.
 */
#include "platform/sensors/MotionManager.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/sensors/SimulatedMotion.h"
#include "tests/platform/sensors/MotionReadings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using dispatch::seconds;
using sensors::Acceleration;
using sensors::DeviceMotion;
using sensors::MotionError;

// A simulated device that counts how managers use it.
class CountingMotion : public sensors::SimulatedMotion {
public:
    void beginUpdates() override { ++begins; }
    void endUpdates() override { ++ends; }
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
};

class MotionManagerTest : public testing::Test {
protected:
    struct Delivery {
        std::optional<DeviceMotion> motion;
        std::optional<MotionError> error;
        bool onQueue;
    };

    // The handler writes into the fixture, which outlives the managers because those are local to
    // the tests.
    sensors::MotionManager::Handler recorder() {
        return [this](const std::optional<DeviceMotion>& m, const std::optional<MotionError>& e) {
            deliveries.push_back({m, e, queue->isCurrent()});
        };
    }

    // Declared ahead of the queue, so that the queue is made while the manual scheduler is in
    // place.
    dispatch::ScopedManualScheduler scheduler;
    std::shared_ptr<CountingMotion> device = std::make_shared<CountingMotion>();
    dispatch::QueuePtr queue = dispatch::makeSerialQueue("motion-test");
    std::vector<Delivery> deliveries;
};

TEST_F(MotionManagerTest, DeliversOneSamplePerIntervalOnTheGivenQueue) {
    sensors::MotionManager manager(device);
    manager.setDeviceMotionUpdateInterval(0.1);
    manager.startDeviceMotionUpdates(queue, recorder());
    EXPECT_TRUE(manager.isDeviceMotionActive());

    scheduler->advance(seconds(0.05));
    EXPECT_TRUE(deliveries.empty()) << "the first sample comes one interval after the start";
    scheduler->advance(seconds(0.05));
    ASSERT_EQ(deliveries.size(), 1u);
    // One second at 0.1 s per sample adds ten to the one already there.
    scheduler->advance(seconds(1.0));
    ASSERT_EQ(deliveries.size(), 11u);

    // The next sample has to show the turn: gravity moves from the device's negative y axis to its
    // positive x axis.
    device->turn(90);
    scheduler->advance(seconds(0.1));
    ASSERT_EQ(deliveries.size(), 12u);
    EXPECT_TRUE(sensors::test::readsAs(deliveries[0].motion->gravity, {0, -1, 0}));
    EXPECT_TRUE(sensors::test::readsAs(deliveries.back().motion->gravity, {1, 0, 0}));
    for (const auto& d : deliveries) {
        EXPECT_TRUE(d.onQueue);
        EXPECT_FALSE(d.error);
    }
    // The first sample falls at 0.1 s and the twelfth at 1.2 s, so they lie eleven intervals, or
    // 1.1 s, apart.
    EXPECT_NEAR(deliveries[11].motion->timestamp - deliveries[0].motion->timestamp, 1.1, 1e-9);
}

TEST_F(MotionManagerTest, StopEndsDeliveriesAndIsSafeToRepeat) {
    sensors::MotionManager manager(device);
    manager.startDeviceMotionUpdates(queue, recorder());
    scheduler->advance(seconds(0.3));
    // No interval was set, so the default of 0.1 s applies and 0.3 s gives three samples.
    ASSERT_EQ(deliveries.size(), 3u);

    manager.stopDeviceMotionUpdates();
    // The second stop finds nothing running and must not end the device's updates again, as the
    // count of one shows.
    manager.stopDeviceMotionUpdates();
    scheduler->advance(seconds(1.0));
    EXPECT_EQ(deliveries.size(), 3u);
    EXPECT_FALSE(manager.isDeviceMotionActive());
    EXPECT_EQ(device->begins, 1);
    EXPECT_EQ(device->ends, 1);
}

TEST_F(MotionManagerTest, RestartReplacesTheHandlerRatherThanAddingOne) {
    sensors::MotionManager manager(device);
    int first = 0;
    manager.startDeviceMotionUpdates(queue, [&](auto&, auto&) { ++first; });
    // The new handler takes over while the device keeps running: five samples in 0.5 s all go to
    // it, and the device isn't begun a second time.
    manager.startDeviceMotionUpdates(queue, recorder());
    scheduler->advance(seconds(0.5));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(deliveries.size(), 5u);
    EXPECT_EQ(device->begins, 1);
}

TEST_F(MotionManagerTest, UnavailableDeviceMotionStartsNothing) {
    // Made unavailable before the start, so the start has no effect and the device isn't begun.
    device->setAvailable(false);
    sensors::MotionManager manager(device);
    EXPECT_FALSE(manager.isDeviceMotionAvailable());
    manager.startDeviceMotionUpdates(queue, recorder());
    scheduler->advance(seconds(1));
    EXPECT_TRUE(deliveries.empty());
    EXPECT_FALSE(manager.isDeviceMotionActive());
    EXPECT_EQ(device->begins, 0);
}

TEST_F(MotionManagerTest, ASensorWithoutAReadingReportsAnError) {
    sensors::MotionManager manager(device);
    manager.startDeviceMotionUpdates(queue, recorder());
    // Unlike a device missing at the start, one lost later keeps its schedule: the next delivery
    // still comes, with an error in place of motion.
    device->setAvailable(false); // the sensor went away while running
    scheduler->advance(seconds(0.1));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_FALSE(deliveries[0].motion);
    EXPECT_TRUE(deliveries[0].error);
}

TEST_F(MotionManagerTest, DestroyingARunningManagerStopsItsUpdates) {
    {
        sensors::MotionManager manager(device);
        manager.startDeviceMotionUpdates(queue, recorder());
        scheduler->advance(seconds(0.1));
    }
    scheduler->advance(seconds(1));
    EXPECT_EQ(deliveries.size(), 1u);
    // Destruction ends the device's updates just as an explicit stop would, and no handler runs in
    // the second that follows.
    EXPECT_EQ(device->ends, 1);
}

TEST_F(MotionManagerTest, IntervalHasAFloor) {
    sensors::MotionManager manager(device);
    EXPECT_DOUBLE_EQ(manager.deviceMotionUpdateInterval(), 0.1);
    // An interval of zero would leave no time between samples, so it is raised to 0.01 s.
    manager.setDeviceMotionUpdateInterval(0);
    EXPECT_DOUBLE_EQ(manager.deviceMotionUpdateInterval(), 0.01);
}

} // namespace
