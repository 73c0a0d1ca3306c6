// The camera controller's frame road, tracking and face handling, on
// hand-made synchronized data over the simulated camera.

#include "ViewfinderTestSupport.h"

#include "core/CameraController.h"
#include "imaging/HistogramCalculator.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/media/HalfFloat.h"
#include "platform/vision/SequenceRequestHandler.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Keeps settings in a plain dictionary. A write shows up in the next read and always reports
// success, and a missing key reads as nullopt rather than as an empty value. Nothing is persisted,
// so each test starts from an empty store.
class MemorySettings : public Settings {
public:
    foundation::Dictionary data() const override { return data_; }
    std::optional<foundation::Value> object(const std::string& key) const override {
        auto f = data_.find(key);
        return f == data_.end() ? std::nullopt : std::optional<foundation::Value>(f->second);
    }
    bool set(const std::string& key, foundation::Value value) override {
        data_[key] = std::move(value);
        return true;
    }
    bool save() override { return true; }
    foundation::Dictionary data_;
};

// Copies the checked fields out of the RenderData that renderFrame receives by reference. The
// depth pointer is kept as it came, so a test can tell the delivered map from a converted one.
struct RecordedFrame {
    media::SampleBufferPtr sample;
    media::DepthDataPtr depth;
    float threshold;
    CropType crop;
    bool front;
};

// Appends each call's argument to a list in the order of arrival, so back() is the latest state
// shown and a change in size tells whether a call came at all. Callbacks that no test here looks
// at do nothing.
class Recorder : public CameraControllerDelegate {
public:
    void showViewfinder() override {}
    void hideViewfinder() override {}
    void blinkViewfinder() override {}
    void showPreviewImage(const std::optional<foundation::Data>&) override {}
    void showCountdown(int) override {}
    void updateCountdown(int) override {}
    void hideCountdown() override {}
    void sendToWatch(const foundation::Dictionary&) override {}
    void updateLensSwitcher(const std::vector<capture::DeviceType>&, capture::DeviceType) override {}
    void resetFocusAndExposureAreas() override { ++resets; }
    void moveFocusAndExposureAreas(Point p) override { markers.push_back(p); }
    void showMessage(const std::string&) override {}
    void updateCropIcon(const std::vector<CropType>&, CropType) override {}
    void updateFlashTypes(const std::vector<FlashType>&, FlashType) override {}
    void setDeviceData(DeviceDataPtr) override {}
    void updateManualSettings(std::shared_ptr<ManualSettingsData>,
                              std::optional<ManualSettingType>) override {}
    void updateZoomRange(float, bool) override {}
    void showTrackingMessage(bool tracking) override { trackingMessages.push_back(tracking); }
    void updateHistogram(const Histogram& h) override { histograms.push_back(h); }
    void updateTrackedFaces(const std::vector<FaceBBoxType>& f) override { faces.push_back(f); }
    void renderFrame(RenderData& d) override {
        frames.push_back({d.sampleBuffer, d.depthData, d.depthThreshold, d.cropType, d.isFrontCamera});
    }

    std::vector<RecordedFrame> frames;
    std::vector<Histogram> histograms;
    std::vector<Point> markers;
    std::vector<bool> trackingMessages;
    std::vector<std::vector<FaceBBoxType>> faces;
    int resets = 0;
};

/// The default profile with a front wide camera, so a side switch reaches the front.
capture::DeviceProfile profileWithFrontWide() {
    auto& registry = capture::DeviceRegistry::shared();
    // Selecting the profile changes the shared registry. The camera is then added to a copy, which
    // takes effect only when SetUp passes it to useProfile.
    registry.selectProfile("three-lens-phone");
    auto profile = registry.profile();
    for (const auto& cam : profile.cameras) {
        if (cam.position == capture::DevicePosition::front) {
            // The copy must be made before push_back, which may reallocate the vector that cam
            // refers into.
            auto wide = cam;
            wide.type = capture::DeviceType::builtInWideAngleCamera;
            wide.uniqueID = "front-wide-for-tests";
            profile.cameras.push_back(wide);
            // Leaving at once is required: push_back may have invalidated the loop's iterators. It
            // also limits the profile to one added camera.
            break;
        }
    }
    return profile;
}

// Builds a configured controller with recorded output for each test. The scheduler is declared
// first and so destroyed last, which keeps it in place while the controller and the objects it
// uses go away.
struct FrameRoad : ::testing::Test {
    dispatch::ScopedManualScheduler scheduler;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::shared_ptr<CameraController> controller;

    void SetUp() override {
        // The shared registry has to hold the test profile before the controller and its cameras
        // are created.
        capture::DeviceRegistry::shared().useProfile(profileWithFrontWide());
        controller = CameraController::create();
        controller->bindCaptureObservers();
        controller->setCamera(CameraType::front, std::make_shared<Camera>(capture::DevicePosition::front));
        controller->setCamera(CameraType::back, std::make_shared<Camera>(capture::DevicePosition::back));
        controller->configureSession();
        controller->setDelegate(recorder);
        controller->setSettings(settings);
        controller->setHistogramCalculator(HistogramCalculator::shared());
        drain();
        // Later tests dereference the capture device without a check, so a failed configuration
        // has to stop the test here.
        ASSERT_TRUE(controller->captureDevice.value());
    }
    void TearDown() override {
        // The delegate is detached before the last drain, so work still queued runs while the
        // controller exists but has no recorder to report to.
        controller->setDelegate({});
        drain();
    }
    // Runs queued work until none is left. Expectations about delegate calls belong after it.
    void drain() { scheduler->runUntilIdle(); }

    // Files the sample and the depth under the controller's own outputs, as a synchronizer would,
    // and drains. Either part may be null and is then left out of the collection. A part marked
    // dropped still carries its data, so only the flag can make the controller refuse it. Depth
    // takes the sample's time, or 0 without a sample.
    void deliver(const media::SampleBufferPtr& sample, const media::DepthDataPtr& depth = nullptr,
                 bool sampleDropped = false, bool depthDropped = false) {
        capture::SynchronizedDataCollection collection;
        if (sample)
            collection.add(controller->videoOutput.get(),
                           std::make_shared<capture::SynchronizedSampleBufferData>(
                               sample, sampleDropped, capture::DroppedReason::none));
        if (depth)
            collection.add(controller->depthOutput.get(),
                           std::make_shared<capture::SynchronizedDepthData>(
                               depth, sample ? sample->presentationTimeStamp() : media::MediaTime(0, 600),
                               depthDropped, capture::DroppedReason::none));
        controller->handleSynchronizedData(collection);
        drain();
    }
};

// Frames as small as tracking needs: a sanitizer build pays for every pixel.
constexpr int kFrameWidth = 640, kFrameHeight = 480, kObject = 100;

/// A kFrameWidth x kFrameHeight frame with a textured kObject-pixel square at (x, y).
media::SampleBufferPtr objectFrame(int x, int y, bool withObject = true, double seconds = 1) {
    cv::Mat patch(kObject, kObject, CV_8UC1);
    // The fixed seed gives the same texture on every call, so the square in one frame matches the
    // square in the next.
    cv::RNG rng(11);
    rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
    // The blur ties neighbouring pixels together, so a small shift changes the texture gradually
    // instead of turning it into unrelated noise.
    cv::GaussianBlur(patch, patch, cv::Size(7, 7), 2);
    return makeFrame(
        kFrameWidth, kFrameHeight,
        [&](int px, int py) {
            if (withObject && px >= x && px < x + kObject && py >= y && py < y + kObject)
                return patch.at<std::uint8_t>(py - y, px - x);
            // A shallow ramp from 100 to 113 across the frame leaves little texture outside the
            // square. The cast is needed because both returns of the lambda must deduce the same
            // type.
            return std::uint8_t(100 + (px + py) / 80);
        },
        {}, seconds);
}

} // namespace

// The largest sample is 39 + 40 * 29 = 1199, and half floats hold every integer up to 2048, so the
// results can be compared for equality.
TEST_F(FrameRoad, DepthAtPointReadsThePaddedHalfFloatMap) {
    // Each sample holds column + 40 * row, exact in half precision.
    auto depth = makeDepth(40, 30, [](double u, double v) { return float(int(u * 40) + 40 * int(v * 30)); });
    // Without padding at the row ends, a reader that ignored the stride would pass as well.
    ASSERT_GT(depth->depthDataMap()->bytesPerRow(), 40u * 2);
    // Coordinates scale by the map's size and truncate: 0.999 * 40 = 39.96 gives column 39. A NaN
    // counts as 0, so the last case reads row 15, column 0, which is 600. It has to be caught
    // before the conversion, since turning NaN into an integer is undefined.
    struct Case {
        double x, y;
        float expected;
    } cases[] = {
        {0, 0, 0},
        {0.5, 0.5, 20 + 40 * 15},
        {1.0, 1.0, 39 + 40 * 29}, // exactly 1 reads the last column and row
        {0.999, 0.001, 39},
        {-0.3, 1.7, 40 * 29}, // outside: clamped into the map
        {std::nan(""), 0.5, 40 * 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller->depthAtPoint(*depth, c.x, c.y), c.expected) << c.x << "," << c.y;

    // The same lookup on four-byte samples; 2.25 is exact in binary.
    auto single = makeDepth(
        4, 4, [](double, double) { return 2.25f; }, media::PixelFormat::depthFloat32);
    EXPECT_EQ(controller->depthAtPoint(*single, 0.5, 0.5), 2.25f);
}

TEST_F(FrameRoad, HistogramAtMostEveryTenthOfASecond) {
    // The gap runs from the last computed histogram, not from the last frame, and must exceed 0.1
    // s. The frame at 5.1 is skipped and leaves the time at 5.0, so 5.2 is 0.2 s later and
    // computes. From 5.35 on, 5.4 is too early and 5.451 is 0.101 s later.
    const double times[] = {5.0, 5.1, 5.2, 5.3, 5.35, 5.4, 5.451};
    const bool expected[] = {true, false, true, false, true, false, true};
    for (std::size_t i = 0; i < std::size(times); ++i) {
        const auto before = recorder->histograms.size();
        deliver(flatFrame(64, 48, 0, times[i]));
        EXPECT_EQ(recorder->histograms.size() > before, expected[i]) << "t = " << times[i];
    }
    ASSERT_FALSE(recorder->histograms.empty());
    // All 3072 pixels of the flat frame have luma 0 and fall into the first bucket.
    EXPECT_EQ(recorder->histograms.back()[0], 64u * 48u);
}

TEST_F(FrameRoad, HistogramSwitchedOffLeavesTheTimeAlone) {
    settings->set("histogram", false);
    // Writing to the store changes only the dictionary; the controller takes the value over in
    // this call.
    controller->applySavedSettings();
    drain();
    ASSERT_FALSE(controller->doCalculateHistogram());
    // Had these frames stored their time, the later one at 0.2 s would lie before the last update
    // and be skipped.
    deliver(flatFrame(64, 48, 0, 7.0));
    deliver(flatFrame(64, 48, 0, 7.5));
    EXPECT_TRUE(recorder->histograms.empty());
    settings->set("histogram", true);
    controller->applySavedSettings();
    drain();
    // The last update is still at 0 s, so any later frame computes at once.
    deliver(flatFrame(64, 48, 0, 0.2));
    EXPECT_EQ(recorder->histograms.size(), 1u);
}

// Depth is optional on this road: if it is missing or dropped, the image is still rendered, with a
// null depth and a threshold of 0. Disparity is inverted, so 0.5 becomes 1 / 0.5 = 2 m.
TEST_F(FrameRoad, FramesCarryDepthAsHalfFloatDepthWithTheFocusSample) {
    // Disparity 0.5 per metre everywhere: 2 m of depth.
    auto disparity = makeDepth(
        32, 24, [](double, double) { return 0.5f; }, media::PixelFormat::disparityFloat16);
    auto depth32 = makeDepth(
        32, 24, [](double, double) { return 3.0f; }, media::PixelFormat::depthFloat32);
    // The step lies right at the focus point. Column 16 is the first of the far half, so reading
    // one column to the left would give 1 instead of 4.
    auto depth16 = makeDepth(32, 24, [](double u, double) { return u < 0.5 ? 1.0f : 4.0f; });
    struct Case {
        const char* name;
        media::DepthDataPtr delivered;
        bool dropped;
        bool expectDepth;
        float threshold;
    } cases[] = {
        {"disparity", disparity, false, true, 2.0f},
        {"float depth", depth32, false, true, 3.0f},
        {"half depth unchanged", depth16, false, true, 4.0f}, // the focus point (0.5, 0.5) reads column 16
        {"dropped", depth16, true, false, 0.0f},
        {"none", nullptr, false, false, 0.0f},
    };
    for (const auto& c : cases) {
        recorder->frames.clear();
        deliver(flatFrame(64, 48), c.delivered, false, c.dropped);
        ASSERT_EQ(recorder->frames.size(), 1u) << c.name;
        const auto& f = recorder->frames[0];
        EXPECT_EQ(bool(f.depth), c.expectDepth) << c.name;
        // EXPECT_EQ does not stop the test, so a missing depth must not be dereferenced here.
        if (f.depth) {
            EXPECT_EQ(f.depth->depthDataType(), media::PixelFormat::depthFloat16) << c.name;
        }
        if (c.delivered == depth16 && !c.dropped) {
            // Pointer equality shows that a map already in the wanted format is passed on without
            // a conversion.
            EXPECT_EQ(f.depth, depth16) << c.name;
        }
        EXPECT_NEAR(f.threshold, c.threshold, 1e-3) << c.name;
        EXPECT_EQ(f.crop, CropType::crop_4x3) << c.name;
        EXPECT_FALSE(f.front) << c.name;
    }
}

// Unlike depth, the image is required. The four deliveries lack it in different ways: no sample at
// all, a sample marked dropped, one without a pixel buffer, and one with pixels whose data is not
// ready.
TEST_F(FrameRoad, MissingPiecesDropTheFrame) {
    auto noImage = media::SampleBuffer::create(nullptr, media::MediaTime(1, 1));
    auto notReady = flatFrame(64, 48);
    notReady->setDataReady(false);
    deliver(nullptr, makeDepth(8, 8, [](double, double) { return 1.0f; }));
    deliver(flatFrame(64, 48), nullptr, /*sampleDropped=*/true);
    deliver(noImage);
    deliver(notReady);
    EXPECT_TRUE(recorder->frames.empty());
    // A complete frame afterwards shows that the refusals left the road working, and that the
    // empty list was not due to the setup.
    deliver(flatFrame(64, 48));
    EXPECT_EQ(recorder->frames.size(), 1u);
}

TEST_F(FrameRoad, FrontCameraFramesAreMarked) {
    // Set before the switch, so the last check also shows that the crop survives a change of
    // camera.
    controller->setCurrentCropType(CropType::crop_16x9);
    controller->switchCamera();
    drain();
    ASSERT_EQ(controller->captureDevice.value()->position(), capture::DevicePosition::front);
    deliver(flatFrame(64, 48));
    ASSERT_EQ(recorder->frames.size(), 1u);
    EXPECT_TRUE(recorder->frames[0].front);
    EXPECT_EQ(recorder->frames[0].crop, CropType::crop_16x9);
}

// The arguments are two corners with y counted upward, upper edge first. From (0.2, 0.7) and (0.4,
// 0.5) comes a box with its origin at (0.2, 0.5) and a size of 0.2 by 0.2.
TEST_F(FrameRoad, TrackingIsSeededWithTheSelectedBox) {
    // The user outlined device y 0.3 ... 0.5 (tracker y 0.5 ... 0.7).
    controller->startObjectTracking(0.2, 0.7, 0.4, 0.5);
    drain();
    const auto seed = controller->lastObservation();
    ASSERT_TRUE(seed);
    const auto box = seed->boundingBox();
    EXPECT_NEAR(box.x, 0.2, 1e-12);
    EXPECT_NEAR(box.y, 0.5, 1e-12) << "the origin is the lower edge in the tracker's space";
    EXPECT_NEAR(box.width, 0.2, 1e-12);
    EXPECT_NEAR(box.height, 0.2, 1e-12);
    ASSERT_FALSE(recorder->trackingMessages.empty());
    EXPECT_TRUE(recorder->trackingMessages.back());

    // An unmoved target puts the markers on the selection's centre.
    deliver(objectFrame(128, 144)); // the device box (0.2, 0.3, 0.2, 0.2) starts at (128, 144)
    ASSERT_FALSE(recorder->markers.empty());
    // The tracker's box has its centre at (0.3, 0.6). Markers count y downward, which gives 1 -
    // 0.6 = 0.4.
    EXPECT_NEAR(recorder->markers.back().x, 0.3, 1e-9);
    EXPECT_NEAR(recorder->markers.back().y, 0.4, 1e-9);

    // Four zeros only clear.
    controller->startObjectTracking(0, 0, 0, 0);
    // Read without a drain: the target is cleared within the call itself.
    EXPECT_FALSE(controller->lastObservation());
}

TEST_F(FrameRoad, TrackingFollowsAndLetsGo) {
    // Select the square at (200, 160) in device coordinates.
    const double W = kFrameWidth, H = kFrameHeight;
    // W and H are doubles, so these divisions keep their fractions.
    const double x0 = 200 / W, y0 = 160 / H, w = kObject / W, h = kObject / H;
    // Device y is flipped for the tracker: the upper edge at 160 of 480 becomes 0.667 and the
    // lower edge at 260 becomes 0.458.
    controller->startObjectTracking(x0, 1 - y0, x0 + w, 1 - (y0 + h));
    // The first frame shows the square where it was selected. Ten steps of 6 and 3 pixels then
    // move it by 60 and 30, so its centre ends at (310, 240).
    for (int i = 0; i <= 10; ++i)
        deliver(objectFrame(200 + 6 * i, 160 + 3 * i, true, 1 + i / 30.0));
    ASSERT_TRUE(controller->lastObservation());
    const Point last = recorder->markers.back();
    EXPECT_NEAR(last.x, (200 + 60 + kObject / 2) / W, 2 / W);
    EXPECT_NEAR(last.y, (160 + 30 + kObject / 2) / H, 2 / H);
    // The camera's focus point moves along with the marker, in the same coordinates.
    const auto poi = controller->captureDevice.value()->focusPointOfInterest();
    EXPECT_NEAR(poi.x, last.x, 1e-9);
    EXPECT_NEAR(poi.y, last.y, 1e-9);

    // The object leaves: confidence falls under 0.3 and tracking ends.
    deliver(objectFrame(0, 0, false, 2));
    EXPECT_FALSE(controller->lastObservation());
    EXPECT_FALSE(recorder->trackingMessages.back());
}

// A tracking result counts only while the observation its request started from is still the
// current one. Otherwise it must change neither the target nor the markers.
TEST_F(FrameRoad, ALateResultDoesNotUndoATap) {
    controller->startObjectTracking(0.2, 0.7, 0.4, 0.5);
    const auto started = controller->lastObservation();
    vision::SequenceRequestHandler handler;
    auto request = std::make_shared<vision::TrackObjectRequest>(started);
    // perform returns an error, so a false value means success.
    ASSERT_FALSE(handler.perform({request}, objectFrame(128, 144)->imageBuffer()));
    ASSERT_EQ(request->results().size(), 1u);

    // A tap cleared the target while the request ran.
    controller->setLastObservation(nullptr);
    // The count is taken after the tap, so any marker drawn from the stale result would show as
    // growth.
    const auto markers = recorder->markers.size();
    controller->handleTrackingResult(*request, started);
    drain();
    EXPECT_FALSE(controller->lastObservation());
    EXPECT_EQ(recorder->markers.size(), markers);

    // A new target was chosen meanwhile: it stays.
    controller->startObjectTracking(0.6, 0.4, 0.8, 0.2);
    const auto replaced = controller->lastObservation();
    controller->handleTrackingResult(*request, started);
    drain();
    // Compares pointers: the very observation set by the new selection must still be there.
    EXPECT_EQ(controller->lastObservation(), replaced);
    EXPECT_EQ(recorder->markers.size(), markers);
}

// The corners are clamped before the size is taken. x runs from 0.9 to 1.3 and is cut at 1, which
// leaves a width of 0.1 rather than 0.4; y runs from 0.2 to -0.1 and is cut at 0, which leaves a
// height of 0.2.
TEST_F(FrameRoad, SelectionOutsideTheFrameIsClamped) {
    controller->startObjectTracking(0.9, 0.2, 1.3, -0.1);
    const auto box = controller->lastObservation()->boundingBox();
    EXPECT_NEAR(box.x, 0.9, 1e-12);
    EXPECT_NEAR(box.y, 0.0, 1e-12);
    EXPECT_NEAR(box.width, 0.1, 1e-12);
    EXPECT_NEAR(box.height, 0.2, 1e-12);
}

namespace {
capture::MetadataObjectPtr face(double x, double y, double w, double h, int id) {
    return std::make_shared<capture::FaceObject>(capture::Rect{x, y, w, h}, media::MediaTime(0, 600), id);
}
} // namespace

// One delivery leads to one update holding all boxes in the order given, with at most the followed
// face flagged. Two faces share id 5 here to pin down which one wins.
TEST_F(FrameRoad, FacesAreDrawnAndTheChosenOneFollowed) {
    controller->trackedFaceID.setIfChanged(5);
    controller->handleFaceMetadata(
        {face(0.1, 0.1, 0.2, 0.2, 3), face(0.4, 0.4, 0.2, 0.2, 5), face(0.6, 0.2, 0.2, 0.1, 5)});
    drain();
    ASSERT_EQ(recorder->faces.size(), 1u);
    const auto& boxes = recorder->faces[0];
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_FALSE(boxes[0].tracked);
    EXPECT_FALSE(boxes[1].tracked);
    EXPECT_TRUE(boxes[2].tracked) << "the later of two equal ids is followed";
    EXPECT_EQ(boxes[0].id, 3);
    EXPECT_EQ(boxes[1].rect, (Rect{0.4, 0.4, 0.2, 0.2}));
    ASSERT_FALSE(recorder->markers.empty());
    // The marker is the centre of the third box: 0.6 + 0.2 / 2 and 0.2 + 0.1 / 2. Face boxes
    // already count y downward, so nothing is flipped, unlike the tracker's boxes.
    EXPECT_NEAR(recorder->markers.back().x, 0.7, 1e-12);
    EXPECT_NEAR(recorder->markers.back().y, 0.25, 1e-12);
    EXPECT_EQ(controller->trackedFaceID.value(), 5);

    // The followed face is gone: following ends, the boxes are still drawn.
    controller->handleFaceMetadata({face(0.1, 0.1, 0.2, 0.2, 3)});
    drain();
    // -1 stands for no followed face.
    EXPECT_EQ(controller->trackedFaceID.value(), -1);
    EXPECT_EQ(recorder->faces.back().size(), 1u);
    EXPECT_FALSE(recorder->trackingMessages.back());

    // No faces clears the boxes; a delivery with anything else is ignored.
    controller->handleFaceMetadata({});
    drain();
    EXPECT_TRUE(recorder->faces.back().empty());
    const auto deliveries = recorder->faces.size();
    auto body = std::make_shared<capture::MetadataObject>(
        capture::MetadataObjectType::humanBody, capture::Rect{0, 0, 1, 1}, media::MediaTime(0, 600));
    // One object of another type discards the whole delivery, including the valid face beside it.
    controller->handleFaceMetadata({face(0.1, 0.1, 0.2, 0.2, 3), body});
    drain();
    EXPECT_EQ(recorder->faces.size(), deliveries);
}

// The box's centre is (0.9 + 0.15, 0.95 + 0.1) = (1.05, 1.05), outside the frame. Clamping yields
// exactly 1, hence the exact comparison.
TEST_F(FrameRoad, AFollowedFaceAtTheEdgeKeepsThePointInside) {
    controller->trackedFaceID.setIfChanged(9);
    controller->handleFaceMetadata({face(0.9, 0.95, 0.3, 0.2, 9)});
    drain();
    ASSERT_FALSE(recorder->markers.empty());
    EXPECT_EQ(recorder->markers.back().x, 1.0);
    EXPECT_EQ(recorder->markers.back().y, 1.0);
}
