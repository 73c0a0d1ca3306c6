/*
 * Tests MotionController on three levels: the mapping from a gravity vector to an orientation,
 * readings handed in directly, and a stream read from a simulated device as the scheduler's time
 * advances. A last test starts and stops it from several real threads. The device is installed as
 * the shared motion backend for the length of a test and counts reads, begins and ends, which is
 * how the tests tell one stream from two or none.
 */
#include "core/MotionController.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/sensors/SimulatedMotion.h"
#include "tests/platform/sensors/MotionReadings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using capture::VideoOrientation;
using dispatch::seconds;
using sensors::Acceleration;

// The simulated device, counting how often it is read and started.
class CountingMotion : public sensors::SimulatedMotion {
public:
    // Counts the read and passes on the simulated value. A running stream reads once per interval,
    // so this number stands for the updates that have taken place.
    std::optional<Acceleration> currentGravity() override {
        ++reads;
        return SimulatedMotion::currentGravity();
    }
    // This and endUpdates only count and do not call the base class. Comparing the two counts
    // shows whether every stream begun was also ended.
    void beginUpdates() override { ++begins; }
    void endUpdates() override { ++ends; }
    // Atomic because the threaded test begins and ends updates from several threads at once.
    std::atomic<int> reads{0};
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
};

class MotionControllerTest : public testing::Test {
protected:
    // The controller is already built when the backend is set. That is early enough, because the
    // device is first used by startMotionUpdates.
    MotionControllerTest() { sensors::setMotionBackend(device); }
    ~MotionControllerTest() override { sensors::setMotionBackend(nullptr); }

    // Goes past the device and the scheduler: the values are up to date when the call returns, so
    // tests using it need not advance the time.
    void feed(Acceleration g) { controller.handleDeviceMotion(sensors::DeviceMotion{g, 0}, std::nullopt); }

    dispatch::ScopedManualScheduler scheduler;
    std::shared_ptr<CountingMotion> device = std::make_shared<CountingMotion>();
    MotionController controller;
};

// An empty orientation means that the gravity vector gives no answer, as for a device lying flat
// with its screen up.
struct OrientationCase {
    Acceleration gravity;
    std::optional<VideoOrientation> orientation;
};

class OrientationFromGravity : public testing::TestWithParam<OrientationCase> {};

TEST_P(OrientationFromGravity, FollowsTheTable) {
    EXPECT_EQ(MotionController::orientationForGravity(GetParam().gravity), GetParam().orientation);
}

// The two tilted rows are unit vectors with y = -cos and z = -sin of the lean: cos 59° = 0.515 and
// sin 59° = 0.857, so the limit lies between 59 and 61 degrees. Only leaning towards screen up
// gives no orientation; screen down and the zero vector both yield portraitUpsideDown. The last
// two rows lie 0.0001 apart around the diagonal, where the angle is pi/4 = 0.785398: the larger of
// x and y decides between landscapeLeft and portrait.
INSTANTIATE_TEST_SUITE_P(
    Gravity, OrientationFromGravity,
    testing::Values(OrientationCase{{0, -1, 0}, VideoOrientation::portrait},
                    OrientationCase{{1, 0, 0}, VideoOrientation::landscapeLeft},
                    OrientationCase{{-1, 0, 0}, VideoOrientation::landscapeRight},
                    OrientationCase{{0, 1, 0}, VideoOrientation::portraitUpsideDown},
                    OrientationCase{{0, 0, -1}, std::nullopt},                        // flat, screen up
                    OrientationCase{{0, 0, 1}, VideoOrientation::portraitUpsideDown}, // flat, screen down
                    OrientationCase{{0, 0, 0}, VideoOrientation::portraitUpsideDown}, // no tilt test
                    // 59 degrees back from upright still counts; 61 does not.
                    OrientationCase{{0, -0.5150380749, -0.8571673007}, VideoOrientation::portrait},
                    OrientationCase{{0, -0.4848096202, -0.8746197071}, std::nullopt},
                    // Either side of the first bound (a = 0.785398).
                    OrientationCase{{0.7071, -0.7072, 0}, VideoOrientation::portrait},
                    OrientationCase{{0.7072, -0.7071, 0}, VideoOrientation::landscapeLeft}));

TEST_F(MotionControllerTest, FlatDevicePublishesGravityButKeepsTheOrientation) {
    std::vector<std::optional<VideoOrientation>> orientations;
    auto token = controller.videoOrientation.sink([&](const auto& o) { orientations.push_back(o); });
    feed({0, 0, -1});
    EXPECT_EQ(controller.gravity.value(), (Acceleration{0, 0, -1}));
    EXPECT_FALSE(controller.videoOrientation.value());
    feed({1, 0, 0});
    feed({0, 0, -1});
    EXPECT_EQ(controller.videoOrientation.value(), VideoOrientation::landscapeLeft);
    // The leading empty entry is the current value, delivered on subscribing. Neither flat reading
    // adds an entry: the first finds no orientation to change, and the second leaves landscapeLeft
    // in place.
    EXPECT_EQ(orientations,
              (std::vector<std::optional<VideoOrientation>>{std::nullopt, VideoOrientation::landscapeLeft}));
}

// Each expected count is 1 for subscribing plus the real changes. Gravity changes twice, to {0,
// -1, 0} and {0.01, -0.99, 0}, while the repeated reading is dropped; the orientation changes
// once, to portrait. The call with an error and no motion publishes nothing and keeps the last
// gravity.
TEST_F(MotionControllerTest, PublishesOnlyWhatChanged) {
    int gravityPublications = 0;
    int orientationPublications = 0;
    auto g = controller.gravity.sink([&](const auto&) { ++gravityPublications; });
    auto o = controller.videoOrientation.sink([&](const auto&) { ++orientationPublications; });
    feed({0, -1, 0});
    feed({0, -1, 0});
    feed({0.01, -0.99, 0}); // new gravity, same orientation
    controller.handleDeviceMotion(std::nullopt, sensors::MotionError{"lost"});
    EXPECT_EQ(gravityPublications, 1 + 2);
    EXPECT_EQ(orientationPublications, 1 + 1);
    EXPECT_EQ(controller.gravity.value(), (Acceleration{0.01, -0.99, 0}));
}

TEST_F(MotionControllerTest, UpdatesArriveEveryTenthOfASecond) {
    controller.startMotionUpdates();
    // The first reading comes one full interval after the start, not with the start itself.
    scheduler->advance(seconds(0.09));
    EXPECT_EQ(device->reads, 0);
    EXPECT_FALSE(controller.gravity.value());
    scheduler->advance(seconds(0.01));
    EXPECT_EQ(device->reads, 1);
    ASSERT_TRUE(controller.gravity.value());
    EXPECT_TRUE(sensors::test::readsAs(*controller.gravity.value(), {0, -1, 0}));
    EXPECT_EQ(controller.videoOrientation.value(), VideoOrientation::portrait);

    device->turn(90);
    scheduler->advance(seconds(0.1));
    EXPECT_EQ(controller.videoOrientation.value(), VideoOrientation::landscapeLeft);
    // The time adds up to 0.1 + 0.1 + 0.8 = 1 second, hence 10 reads in all.
    scheduler->advance(seconds(0.8));
    EXPECT_EQ(device->reads, 10);
}

// Having a manager is what marks the controller as started. A second start finds one and returns;
// a second stop finds none and does not end the stream twice.
TEST_F(MotionControllerTest, StartAndStopAreIdempotent) {
    controller.startMotionUpdates();
    controller.startMotionUpdates();
    scheduler->advance(seconds(1.0));
    EXPECT_EQ(device->reads, 10) << "a second start must not add a second stream";
    EXPECT_EQ(device->begins, 1);

    controller.stopMotionUpdates();
    controller.stopMotionUpdates();
    EXPECT_FALSE(controller.hasMotionManager());
    scheduler->advance(seconds(1.0));
    EXPECT_EQ(device->reads, 10);
    EXPECT_EQ(device->ends, 1);
    ASSERT_TRUE(controller.gravity.value()) << "values survive a stop";
    EXPECT_TRUE(sensors::test::readsAs(*controller.gravity.value(), {0, -1, 0}));

    // Starting after a stop opens a new stream, so begins goes to 2, and half a second adds 5
    // reads to the 10 before.
    controller.startMotionUpdates();
    scheduler->advance(seconds(0.5));
    EXPECT_EQ(device->reads, 15);
    EXPECT_EQ(device->begins, 2);
}

// A start without an available device still creates the manager but no stream. The controller does
// not notice the device coming back; only a stop, which drops the manager, lets the next start try
// again.
TEST_F(MotionControllerTest, WithoutDeviceMotionNothingIsPublishedUntilStopAndStart) {
    device->setAvailable(false);
    controller.startMotionUpdates();
    EXPECT_TRUE(controller.hasMotionManager());
    device->setAvailable(true);
    controller.startMotionUpdates(); // the kept manager makes this do nothing
    scheduler->advance(seconds(1));
    EXPECT_EQ(device->reads, 0);
    EXPECT_FALSE(controller.gravity.value());

    controller.stopMotionUpdates();
    controller.startMotionUpdates();
    scheduler->advance(seconds(0.1));
    EXPECT_TRUE(controller.gravity.value());
}

// The life cycle starts and stops motion from the main queue and from the
// serial queue; here from many threads at once on real threads.
TEST(MotionControllerThreads, StartAndStopFromAnyThread) {
    auto device = std::make_shared<CountingMotion>();
    sensors::setMotionBackend(device);
    {
        // The inner scope destroys the controller before the begins and ends are compared.
        MotionController controller;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&controller, t] {
                for (int i = 0; i < 200; ++i) {
                    // Adding t makes neighbouring threads do opposite things in the same round: at
                    // i = 0, thread 0 stops while thread 1 starts.
                    if ((i + t) % 2)
                        controller.startMotionUpdates();
                    else
                        controller.stopMotionUpdates();
                    (void)controller.hasMotionManager();
                }
            });
        for (auto& th : threads)
            th.join();
        // Which call came last is left to chance, so the controller may or may not be running
        // here. The start gives a known state either way, and the stop after it ends whatever
        // stream is open.
        controller.startMotionUpdates();
        EXPECT_TRUE(controller.hasMotionManager());
        controller.stopMotionUpdates();
        EXPECT_FALSE(controller.hasMotionManager());
    }
    // The counts themselves vary with the interleaving; only their equality is fixed.
    EXPECT_EQ(device->begins.load(), device->ends.load()) << "every started stream was stopped";
    sensors::setMotionBackend(nullptr);
}

} // namespace
