// The controller on real threads: the interface on the main queue, switches
// and manual values on the serial queue, frames on the session's and the
// video queue, device observation on the sensor's thread, all at once. Run
// under ThreadSanitizer (the tsan build) this shows the shared state guarded.

#include "CameraTestSupport.h"

#include "core/SharedQueues.h"
#include "platform/dispatch/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class ScopedThreads {
public:
    ScopedThreads()
        : previous_(dispatch::Scheduler::install(std::make_shared<dispatch::ThreadedScheduler>(4))) {}
    ~ScopedThreads() { dispatch::Scheduler::install(previous_); }

private:
    std::shared_ptr<dispatch::Scheduler> previous_;
};

// Waits until the queues the controller uses have nothing left of what was
// queued so far (blocks queue more blocks, hence the rounds).
void settle() {
    for (int round = 0; round < 4; ++round) {
        serialQueue()->sync([] {});
        videoQueue()->sync([] {});
        dispatch::globalQueue(dispatch::QoS::userInitiated)->sync([] {});
        dispatch::mainQueue()->sync([] {});
    }
}

capture::DeviceProfile smallThreeLens() {
    auto profile = withFrontWide(loadProfile("three-lens-phone"));
    for (auto& cam : profile.cameras)
        for (auto& f : cam.formats)
            f.videoDimensions = {160, 120};
    return profile;
}

// The activation's camera configuration, on the main queue; frames come
// only when a test delivers them.
void activateOnMainQueue(CameraController& c) {
    c.videoSession->setAutomaticFrameDelivery(false);
    dispatch::mainQueue()->sync([&] {
        c.isControllerActive.setIfChanged(true);
        c.switchLens(capture::DeviceType::builtInWideAngleCamera, true);
        c.applySavedSettings();
        c.updateDeviceData();
        c.updateManualSettingStates(false);
        c.configureSynchronizer();
    });
}

} // namespace

TEST(ThreadedCamera, QueuesShareTheControllerWithoutRaces) {
    ScopedThreads threads;
    CameraRig rig(smallThreeLens());
    auto& c = *rig.controller;
    rig.settings->put("isoShutterPriority", true);
    activateOnMainQueue(c);
    dispatch::globalQueue()->sync([&] { c.startVideoSession(); });

    constexpr int kRounds = 40;
    std::atomic<bool> stop{false};

    std::thread switcher([&] {
        const capture::DeviceType lenses[] = {capture::DeviceType::builtInTelephotoCamera,
                                              capture::DeviceType::builtInWideAngleCamera,
                                              capture::DeviceType::builtInUltraWideCamera};
        for (int i = 0; i < kRounds; ++i) {
            const auto lens = lenses[i % 3];
            serialQueue()->async([&c, lens] { c.switchLens(lens, false); });
            if (i % 7 == 3) serialQueue()->async([&c] { c.switchCamera(); });
            std::this_thread::yield();
        }
    });

    std::thread interface([&] {
        for (int i = 0; i < kRounds; ++i) {
            dispatch::mainQueue()->async([&c, i] {
                c.setCurrentCropType(i % 2 ? CropType::crop_16x9 : CropType::crop_1x1);
                c.setCurrentFormatType(i % 3 ? MediaType::heic : MediaType::dng);
                c.updateCropTypes();
                c.updateZoomRange(false);
                sensors::Location location;
                location.coordinate = {50.0 + i, 8.0};
                c.setLocation(location);
                sensors::Heading heading;
                heading.magneticHeading = i;
                c.setHeading(heading);
                c.setManualValue(i % 20, i % 2 ? ManualSettingType::iso : ManualSettingType::evBias);
                (void)c.indexForManualSetting(ManualSettingType::shutterSpeed);
                if (i % 5 == 0) c.beginManualIso();
                if (i % 5 == 2) c.setAutoIso();
                if (i % 4 == 1) c.setZoom(2.5f);
                c.setPointsOfInterest({0.3, 0.4}, false, {0.6, 0.5}, false);
                if (i % 6 == 0) c.toggleFocusPeaking();
            });
            std::this_thread::yield();
        }
    });

    std::thread frames([&] {
        while (!stop.load()) {
            c.videoSession->deliverFrame();
            std::this_thread::yield();
        }
    });

    std::thread reader([&] {
        while (!stop.load()) {
            (void)c.currentCamera();
            (void)c.captureDevice.value();
            (void)c.location();
            (void)c.heading();
            (void)c.currentFlashType();
            (void)c.currentCropType();
            (void)c.currentFormatType();
            (void)c.lastObservation();
            (void)c.doCalculateHistogram();
            (void)c.synchronizerOutput();
            std::this_thread::yield();
        }
    });

    switcher.join();
    interface.join();
    settle();
    stop.store(true);
    frames.join();
    reader.join();
    settle();

    // Whatever the interleaving, the session, the device and the side agree.
    const auto inputs = c.videoSession->inputs.value();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(c.captureDevice.value(), c.videoSession->currentDevice());
    const auto side = c.currentSide();
    ASSERT_TRUE(side);
    EXPECT_EQ(side->currentInput.value(), c.captureDevice.value()->deviceType());
    EXPECT_EQ(c.captureDevice.value()->position(),
              c.currentCamera() == 1 ? capture::DevicePosition::front : capture::DevicePosition::back);
    c.videoSession->stopRunning();
    settle();
}

// A camera on real threads, switched to its wide lens.
class ThreadedRig : public ::testing::Test {
protected:
    void SetUp() override {
        dispatch::mainQueue()->sync(
            [this] { rig.controller->switchLens(capture::DeviceType::builtInWideAngleCamera, true); });
        settle();
    }
    ScopedThreads threads;
    CameraRig rig{smallThreeLens()};
};

TEST_F(ThreadedRig, ReplacingTheSynchronizerIsOneStep) {
    auto& c = *rig.controller;

    // Every synchronizer a caller saw is kept alive; of all of them only the
    // one in place may still deliver to the controller.
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<std::vector<capture::DataOutputSynchronizerPtr>> seen(kThreads);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&c, &mine = seen[t]] {
            for (int i = 0; i < kRounds; ++i) {
                c.configureSynchronizer();
                if (auto s = c.synchronizerOutput()) mine.push_back(std::move(s));
            }
        });
    for (auto& caller : callers)
        caller.join();

    const auto current = c.synchronizerOutput();
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->delegate());
    int delivering = 0;
    for (const auto& list : seen)
        for (const auto& s : list)
            if (s != current && s->delegate()) ++delivering;
    EXPECT_EQ(delivering, 0);
    settle();
}

TEST_F(ThreadedRig, TheFormatInForceAndItsPublicationAgree) {
    auto& c = *rig.controller;

    // Each publication must name the format in force as it is delivered.
    std::mutex mutex;
    MediaType lastDelivered = c.currentFormat.value();
    int disagreements = 0;
    auto token = c.currentFormat.sink([&](const MediaType& f) {
        const bool agrees = f == c.currentFormatType();
        std::lock_guard lock(mutex);
        lastDelivered = f;
        if (!agrees) ++disagreements;
    });
    constexpr int kRounds = 300;
    std::vector<std::thread> choosers;
    for (MediaType f : {MediaType::heic, MediaType::jpg, MediaType::dng, MediaType::ldng_jpg})
        choosers.emplace_back([&c, f] {
            for (int i = 0; i < kRounds; ++i)
                c.setCurrentFormatType(f);
        });
    choosers.emplace_back([&c, settings = rig.settings] {
        for (int i = 0; i < kRounds; ++i) {
            settings->put("format", rawValue(i % 2 ? MediaType::heic : MediaType::dng_heic));
            c.updateAvailableFormats();
        }
    });
    for (auto& chooser : choosers)
        chooser.join();
    settle();

    std::lock_guard lock(mutex);
    EXPECT_EQ(c.currentFormat.value(), c.currentFormatType());
    EXPECT_EQ(lastDelivered, c.currentFormat.value());
    EXPECT_EQ(disagreements, 0);
}

namespace {

/// Remembers which side the latest frame for the viewfinder came from.
class SideOfFrames : public RecordingDelegate {
public:
    void renderFrame(RenderData& frame) override {
        frontFrame.store(frame.isFrontCamera);
        frames.fetch_add(1);
        RecordingDelegate::renderFrame(frame);
    }
    std::atomic<bool> frontFrame{false};
    std::atomic<int> frames{0};
};

} // namespace

// Quick turns between the two sides, each as an activation makes it: the
// session stopped, the side asked for switched to on the serial queue, the
// start on a global queue; and more starts from the global queue in between,
// as earlier activations leave them. A start that came inside a switch's
// configuration block aborted the program.
TEST(ThreadedCamera, SideRequestsAgainstStartsFromTheGlobalQueueEndOnTheLastSide) {
    ScopedThreads threads;
    CameraRig rig(smallThreeLens());
    auto& c = *rig.controller;
    const auto frames = std::make_shared<SideOfFrames>();
    c.setDelegate(frames);
    activateOnMainQueue(c);

    constexpr int kRequests = 300;
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    const auto start = [&] {
        c.startVideoSession();
        std::lock_guard lock(m);
        ++started;
        cv.notify_all();
    };
    int lastAsked = 0;
    for (int i = 0; i < kRequests; ++i) {
        lastAsked = i % 2 ? int(CameraType::front) : int(CameraType::back);
        dispatch::mainQueue()->async([&c, &start, side = lastAsked, stop = i % 3 == 0] {
            if (stop) c.videoSession->stopRunning();
            if (c.currentCamera() != side) c.switchCamera();
            c.configureSynchronizer();
            dispatch::globalQueue(dispatch::QoS::defaultQoS)->async(start);
        });
        dispatch::globalQueue(dispatch::QoS::defaultQoS)->async(start);
    }
    {
        // The global queue is concurrent: its starts are counted, not drained.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return started == 2 * kRequests; }))
            << started << " of " << 2 * kRequests << " starts returned";
    }
    settle();

    EXPECT_EQ(c.currentCamera(), lastAsked);
    EXPECT_TRUE(c.videoSession->isRunning.value()) << "the last start came after the last switch";
    const auto device = c.videoSession->currentDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->position(), capture::DevicePosition::front);
    EXPECT_EQ(c.captureDevice.value(), device);
    // What the viewfinder shows comes from that side.
    const int before = frames->frames.load();
    ASSERT_TRUE(c.videoSession->deliverFrame());
    settle();
    EXPECT_GT(frames->frames.load(), before);
    EXPECT_TRUE(frames->frontFrame.load());
    c.videoSession->stopRunning();
    settle();
}
