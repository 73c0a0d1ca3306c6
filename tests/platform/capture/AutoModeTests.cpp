// The automatic modes against the virtual scene: exposure, focus and white
// balance converge within a few frames and publish their values as they move.

#include "TestSupport.h"

#include "platform/capture/MetadataOutput.h"
#include "platform/capture/VideoDataOutput.h"
#include "platform/capture/VirtualSensor.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <thread>

using namespace capture;
using namespace capture::test;

namespace {

// Holds on to the latest frame only, so a test that compares two moments must copy the first
// before it renders on.
struct FrameKeeper : VideoDataOutputSampleBufferDelegate {
    media::SampleBufferPtr last;
    int count = 0;
    void didOutputSampleBuffer(VideoDataOutput&, const media::SampleBufferPtr& s,
                               CaptureConnection&) override {
        last = s;
        ++count;
    }
};

// Luma of the last frame as a matrix (copied out of the buffer).
cv::Mat luma(const media::SampleBufferPtr& s) {
    auto& b = *s->imageBuffer();
    media::PixelBufferLock lock(b, media::LockFlags::readOnly);
    // The copy is made while the lock is still held; without it the matrix would point into a
    // buffer that is unlocked on return.
    return b.planeMat(0).clone();
}
cv::Mat chroma(const media::SampleBufferPtr& s) {
    auto& b = *s->imageBuffer();
    media::PixelBufferLock lock(b, media::LockFlags::readOnly);
    return b.planeMat(1).clone();
}

// Measures fine detail as the standard deviation of the Laplacian inside the rectangle: 0 for a
// flat area, larger with crisper edges. The float output keeps negative responses, which an 8-bit
// one would cut to 0. The value has no absolute meaning, so compare it only between views of the
// same area.
double sharpness(const cv::Mat& y, cv::Rect r) {
    cv::Mat lap;
    cv::Laplacian(y(r), lap, CV_32F);
    cv::Scalar mean, dev;
    cv::meanStdDev(lap, mean, dev);
    return dev[0];
}

// Runs one back wide-angle camera with a video output under a manual scheduler. Each test changes
// the device or the scene, renders a number of frames through the rig, and then reads the device's
// published values or the keeper's latest frame. Time passes only in frames, so the frame counts
// in the tests are the room a mode gets to converge.
class AutoModes : public ::testing::Test {
protected:
    void SetUp() override {
        useTestProfile();
        device = camera(DeviceType::builtInWideAngleCamera, DevicePosition::back);
        video = VideoDataOutput::create();
        keeper = std::make_shared<FrameKeeper>();
        video->setSampleBufferDelegate(keeper, dispatch::makeSerialQueue("frames"));
        rig = std::make_unique<Rig>(device, std::vector<CaptureOutputPtr>{video});
        rig->start();
        scene = device->sensor().scene();
    }
    // Puts back 25 for the light level and 4300 with tint 0 for its colour, the starting point
    // that the tests' ratios and expected gains assume.
    void TearDown() override {
        scene->setIlluminance(25);
        scene->setIlluminant(4300, 0);
    }
    // Device settings are changed under the configuration lock, which is held until the function
    // returns.
    void set(const std::function<void(CaptureDevice&)>& f) {
        Locked lock(*device);
        f(*device);
    }
    // ISO times exposure time, the total the automatic exposure can adjust: ISO 100 at 1/50 s and
    // ISO 200 at 1/100 s both give 2. Comparing the product leaves open how the camera splits it.
    double exposureProduct() const {
        return device->iso.value() * device->exposureDuration.value().seconds();
    }

    // Declared first so that it is destroyed last, after the rig and the output whose queues it
    // drives.
    dispatch::ScopedManualScheduler scheduler;
    CaptureDevicePtr device;
    std::shared_ptr<VideoDataOutput> video;
    std::shared_ptr<FrameKeeper> keeper;
    std::unique_ptr<Rig> rig;
    ScenePtr scene;
};

} // namespace

TEST_F(AutoModes, ContinuousExposureConvergesAndPublishesOnTheSensorThread) {
    auto f = device->activeFormat();
    set([&](CaptureDevice& d) { d.setExposureModeCustom(f->minExposureDuration(), f->minISO()); });
    rig->frame(*scheduler);
    // The offset is in stops, so below -4 means less than a sixteenth of the wanted exposure.
    EXPECT_LT(device->exposureTargetOffset.value(), -4) << "far too dark to start with";
    std::vector<float> isoSeen, offsets;
    std::vector<std::thread::id> threads;
    auto a = device->iso.sinkChanges([&](float v) {
        isoSeen.push_back(v);
        threads.push_back(std::this_thread::get_id());
    });
    auto b = device->exposureTargetOffset.sinkChanges([&](float v) { offsets.push_back(v); });
    set([](CaptureDevice& d) { d.setExposureMode(ExposureMode::continuousAutoExposure); });
    rig->frames(*scheduler, 14);
    EXPECT_NEAR(device->exposureTargetOffset.value(), 0.0f, 0.12f);
    EXPECT_FALSE(device->isAdjustingExposure.value());
    // More than three published values show a gradual approach and not a single jump.
    EXPECT_GT(offsets.size(), 3u);
    // Without this check the loop below would pass on an empty list.
    EXPECT_FALSE(threads.empty());
    for (auto& t : threads)
        EXPECT_EQ(t, std::this_thread::get_id()); // the test thread renders the frames here
    // Short exposures first: the duration stays within the frame time.
    EXPECT_LE(device->exposureDuration.value().seconds(), 1.0 / 30 + 1e-9);
}

TEST_F(AutoModes, AStillSceneIsMeteredAfreshEveryFrameWithoutMovingTheExposure) {
    rig->frames(*scheduler, 20);
    const float iso = device->iso.value();
    const double seconds = device->exposureDuration.value().seconds();
    std::vector<float> offsets;
    auto b = device->exposureTargetOffset.sinkChanges([&](float v) { offsets.push_back(v); });
    rig->frames(*scheduler, 10);
    EXPECT_EQ(offsets.size(), 10u) << "a reading of every frame";
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_LT(*high - *low, 0.03f) << "the sensor's own small variation";
    // Compared exactly on purpose: the small variation between readings must not nudge the
    // settings at all.
    EXPECT_EQ(device->iso.value(), iso);
    EXPECT_EQ(device->exposureDuration.value().seconds(), seconds);
    EXPECT_FALSE(device->isAdjustingExposure.value());
}

TEST_F(AutoModes, ExposureFollowsTheSceneAndTheBias) {
    rig->frames(*scheduler, 14);
    const double before = exposureProduct();
    scene->setIlluminance(100); // four times the light
    rig->frames(*scheduler, 14);
    // Light goes from 25 to 100, so a quarter of the exposure gives the same brightness.
    EXPECT_NEAR(exposureProduct() / before, 0.25, 0.03);
    set([](CaptureDevice& d) { d.setExposureTargetBias(1.0f); });
    rig->frames(*scheduler, 14);
    // A bias of one stop doubles the exposure: 0.25 x 2 = 0.5 of the first value, still under the
    // brighter light.
    EXPECT_NEAR(exposureProduct() / before, 0.5, 0.06);
    EXPECT_EQ(device->exposureTargetBias.value(), 1.0f);
}

TEST_F(AutoModes, CustomExposureReportsItsOffset) {
    rig->frames(*scheduler, 14);
    const float iso = device->iso.value();
    const auto duration = device->exposureDuration.value();
    // Written by the handler when a later frame arrives, so it has to outlive the frames rendered
    // below.
    media::MediaTime synced;
    set([&](CaptureDevice& d) {
        d.setExposureModeCustom(duration, std::min(iso * 4, d.activeFormat()->maxISO()),
                                [&](media::MediaTime t) { synced = t; });
    });
    EXPECT_EQ(device->iso.value(), std::min(iso * 4, device->activeFormat()->maxISO())) << "visible at once";
    rig->frames(*scheduler, 2);
    EXPECT_TRUE(synced.isValid()) << "the handler runs with the frame that has the new values";
    // At the same duration only ISO changes the exposure: four times the ISO is log2(4) = 2 stops
    // over. The ratio uses the device's ISO because the format's maximum may have capped it; a cap
    // at 2.5 times would give about 1.32.
    EXPECT_NEAR(device->exposureTargetOffset.value(), std::log2(device->iso.value() / iso), 0.15);
    EXPECT_EQ(device->exposureMode(), ExposureMode::custom);
}

TEST_F(AutoModes, AutoFocusSettlesOnTheSubjectAtTheFocusPoint) {
    rig->frames(*scheduler, 12); // exposure settles
    // The person stands at about 1.2 m in the middle; the wall 5 m behind.
    set([](CaptureDevice& d) {
        // Near the top left corner, where the wall is seen and not the person.
        d.setFocusPointOfInterest({0.1, 0.1});
        d.setFocusMode(FocusMode::continuousAutoFocus);
    });
    rig->frames(*scheduler, 12);
    const float onWall = device->lensPosition.value();
    cv::Mat wallFocused = luma(keeper->last);
    std::vector<bool> adjusting;
    // Subscribed only after the wall focus has settled, so the list records the second search
    // alone.
    auto s = device->isAdjustingFocus.sinkChanges([&](bool a) { adjusting.push_back(a); });
    set([](CaptureDevice& d) {
        d.setFocusPointOfInterest({0.5, 0.5});
        d.setFocusMode(FocusMode::continuousAutoFocus);
    });
    rig->frames(*scheduler, 12);
    const float onPerson = device->lensPosition.value();
    EXPECT_LT(onPerson, onWall - 0.03) << "nearer subject, lens towards 0";
    EXPECT_FALSE(device->isAdjustingFocus.value());
    // Exactly one start and one end: the search must not begin again once it has settled.
    EXPECT_EQ(adjusting, (std::vector<bool>{true, false}));
    // Rendered focus follows the lens: the face is sharper now, the wall texture less so.
    cv::Mat personFocused = luma(keeper->last);
    cv::Rect face(100, 100, 40, 40); // eyes and mouth of the person
    cv::Rect star(108, 24, 36, 36);  // the fine star chart behind
    EXPECT_GT(sharpness(personFocused, face), sharpness(wallFocused, face) * 1.2);
    EXPECT_LT(sharpness(personFocused, star), sharpness(wallFocused, star));
}

TEST_F(AutoModes, FocusOnceLocksWhenDone) {
    set([](CaptureDevice& d) { d.setFocusModeLocked(0.3f); });
    rig->frame(*scheduler);
    set([](CaptureDevice& d) { d.setFocusMode(FocusMode::autoFocus); });
    rig->frames(*scheduler, 14);
    // The single-shot mode changes to locked by itself when the search ends; the test never sets
    // it.
    EXPECT_EQ(device->focusMode(), FocusMode::locked);
    // Far from the 0.3 it began at, so the lens was not simply locked where it stood.
    EXPECT_GT(device->lensPosition.value(), 0.8f);
}

TEST_F(AutoModes, WhiteBalanceFollowsTheIlluminant) {
    rig->frames(*scheduler, 14);
    // The gains that suit the scene's starting light, worked out by the device from temperature
    // and tint.
    auto expected = device->deviceWhiteBalanceGainsFor({4300, 0});
    auto g = device->deviceWhiteBalanceGains.value();
    EXPECT_NEAR(g.redGain, expected.redGain, 0.03);
    EXPECT_NEAR(g.blueGain, expected.blueGain, 0.03);
    std::vector<WhiteBalanceGains> published;
    auto s = device->deviceWhiteBalanceGains.sinkChanges(
        [&](const WhiteBalanceGains& v) { published.push_back(v); });
    scene->setIlluminant(6500, 10);
    rig->frames(*scheduler, 14);
    // Turns the gains back into temperature and tint, so the result can be compared with the light
    // that was set; 65 is one percent of 6500.
    auto tt = device->temperatureAndTintValuesFor(device->deviceWhiteBalanceGains.value());
    EXPECT_NEAR(tt.temperature, 6500, 65);
    EXPECT_NEAR(tt.tint, 10, 2);
    EXPECT_GT(published.size(), 3u);
    EXPECT_FALSE(device->isAdjustingWhiteBalance.value());
    auto grey = device->grayWorldDeviceWhiteBalanceGains();
    // If the smallest of the three gains is at least 1, so are the others.
    EXPECT_GE(std::min({grey.redGain, grey.greenGain, grey.blueGain}), 1.0f);
}

TEST_F(AutoModes, BalancedFramesAreNeutralAndLockedWrongGainsAreNot) {
    rig->frames(*scheduler, 14);
    auto neutrality = [&] {
        // Neutral chroma is 128 in both channels, so the sum of the distances measures the colour
        // cast: means of 131 and 124 give 3 + 4 = 7.
        cv::Scalar m = cv::mean(chroma(keeper->last));
        return std::abs(m[0] - 128) + std::abs(m[1] - 128);
    };
    const double balanced = neutrality();
    set([](CaptureDevice& d) { d.setWhiteBalanceModeLocked({1, 1, 1}); });
    rig->frames(*scheduler, 2);
    EXPECT_GT(neutrality(), balanced + 8);
}

TEST_F(AutoModes, NoiseGrowsWithISOAndHighlightsClip) {
    rig->frames(*scheduler, 14);
    const double product = exposureProduct();
    auto f = device->activeFormat();
    auto wallNoise = [&](float iso) {
        set([&](CaptureDevice& d) {
            // Keeps ISO times duration constant so that only the noise changes and not the
            // brightness: a product of 2 at ISO 100 gives 0.02 s. The fine timescale avoids
            // rounding short durations.
            d.setExposureModeCustom(media::MediaTime::makeWithSeconds(product / iso, 1000000000), iso);
        });
        rig->frame(*scheduler);
        cv::Mat y = luma(keeper->last), blurred, diff;
        cv::Rect flat(250, 5, 30, 30); // plain wall
        // Subtracting the blurred patch removes slow shading across the wall, so the deviation
        // that remains is mostly noise.
        cv::GaussianBlur(y(flat), blurred, cv::Size(0, 0), 3);
        // Both go to float first, since an 8-bit subtraction would cut negative differences to 0
        // and understate the noise.
        cv::Mat yf, bf;
        y(flat).convertTo(yf, CV_32F);
        blurred.convertTo(bf, CV_32F);
        cv::Scalar mean, dev;
        cv::meanStdDev(yf - bf, mean, dev);
        return dev[0];
    };
    const double low = wallNoise(f->minISO() * 2), high = wallNoise(f->maxISO() * 0.9f);
    EXPECT_GT(high, low * 3);
    // The lamp clips to white.
    set([&](CaptureDevice& d) {
        d.setExposureModeCustom(media::MediaTime::makeWithSeconds(product / 200, 1000000000), 200);
    });
    rig->frame(*scheduler);
    double maxVal;
    cv::minMaxLoc(luma(keeper->last), nullptr, &maxVal);
    EXPECT_GE(maxVal, 250);
}

TEST_F(AutoModes, TorchLightsTheNearPersonMoreThanTheWall) {
    rig->frames(*scheduler, 14);
    set([&](CaptureDevice& d) {
        // Freezes the exposure at its settled values; left automatic, it would darken the picture
        // to make up for the torch.
        d.setExposureModeCustom(CaptureDevice::currentExposureDuration(), CaptureDevice::currentISO);
    });
    rig->frame(*scheduler);
    cv::Mat off = luma(keeper->last);
    set([](CaptureDevice& d) { d.setTorchModeOn(1.0f); });
    rig->frame(*scheduler);
    cv::Mat on = luma(keeper->last);
    cv::Rect shirt(280, 110, 20, 20), wall(200, 10, 20, 20);
    const double shirtGain = cv::mean(on(shirt))[0] - cv::mean(off(shirt))[0];
    const double wallGain = cv::mean(on(wall))[0] - cv::mean(off(wall))[0];
    // An absolute floor as well as the ratio: with no gain on the wall, even a trace on the shirt
    // would satisfy the ratio alone.
    EXPECT_GT(shirtGain, 5);
    EXPECT_GT(shirtGain, wallGain * 3);
}

TEST_F(AutoModes, FramesRenderAsTheZoomSays) {
    auto meta = MetadataOutput::create();
    rig->session->addOutput(meta);
    meta->setMetadataObjectTypes({MetadataObjectType::face});
    struct Faces : MetadataOutputObjectsDelegate {
        std::vector<MetadataObjectPtr> last;
        void didOutputMetadataObjects(MetadataOutput&, const std::vector<MetadataObjectPtr>& o,
                                      CaptureConnection&) override {
            last = o;
        }
    };
    auto faces = std::make_shared<Faces>();
    meta->setMetadataObjectsDelegate(faces, dispatch::makeSerialQueue("faces"));
    rig->frame(*scheduler);
    ASSERT_EQ(faces->last.size(), 1u);
    // Copied by value, because the next frame replaces the list.
    const Rect wide = faces->last[0]->bounds();
    set([](CaptureDevice& d) { d.setVideoZoomFactor(1.5); });
    rig->frame(*scheduler);
    ASSERT_EQ(faces->last.size(), 1u);
    EXPECT_NEAR(faces->last[0]->bounds().width, wide.width * 1.5, 0.01);
    // Zoom enlarges about the middle of the picture, so distances from 0.5 grow by the factor: a
    // face centred at 0.4 moves to 0.5 - 0.1 x 1.5 = 0.35.
    EXPECT_NEAR(faces->last[0]->bounds().center().y, 0.5 + (wide.center().y - 0.5) * 1.5, 0.01);
}
