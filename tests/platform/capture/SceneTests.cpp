// Scenes from image files pass through the camera as photographed.

#include "TestSupport.h"

#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/ImageFile.h"
#include "platform/capture/VideoDataOutput.h"

#include <opencv2/imgproc.hpp>

using namespace capture;
using namespace capture::test;

namespace {

struct Keep : VideoDataOutputSampleBufferDelegate, DepthDataOutputDelegate {
    media::SampleBufferPtr frame;
    media::DepthDataPtr depth;
    void didOutputSampleBuffer(VideoDataOutput&, const media::SampleBufferPtr& s,
                               CaptureConnection&) override {
        frame = s;
    }
    void didOutputDepthData(DepthDataOutput&, const media::DepthDataPtr& d, media::MediaTime,
                            CaptureConnection&) override {
        depth = d;
    }
};

} // namespace

TEST(ImageScene, APhotographAndItsDepthMapPassThroughTheCamera) {
    dispatch::ScopedManualScheduler scheduler;
    useTestProfile();
    // A landscape picture: red on the left at 1 m, blue on the right at 4 m.
    cv::Mat image(96, 128, CV_8UC3), depth(96, 128, CV_16U);
    image.colRange(0, 64).setTo(cv::Scalar(40, 40, 200));
    image.colRange(64, 128).setTo(cv::Scalar(200, 60, 40));
    depth.colRange(0, 64).setTo(1000);
    depth.colRange(64, 128).setTo(4000);
    auto dir = artifactDirectory();
    ASSERT_TRUE(writePng(dir / "scene-input.png", image));
    ASSERT_TRUE(writePng(dir / "scene-input-depth.png", depth));
    auto& registry = DeviceRegistry::shared();
    ASSERT_TRUE(registry.useSceneFile(dir / "scene-input.png", dir / "scene-input-depth.png"))
        << registry.lastError();

    auto video = VideoDataOutput::create();
    auto depthOut = DepthDataOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {video, depthOut});
    auto keep = std::make_shared<Keep>();
    video->setSampleBufferDelegate(keep, dispatch::makeSerialQueue("v"));
    depthOut->setDelegate(keep, dispatch::makeSerialQueue("d"));
    rig.start();
    rig.frames(*scheduler, 12);
    ASSERT_TRUE(keep->frame && keep->depth);
    cv::Mat bgr = viewableImage(*keep->frame->imageBuffer());
    cv::Scalar left = cv::mean(bgr(cv::Rect(40, 80, 60, 80))),
               right = cv::mean(bgr(cv::Rect(220, 80, 60, 80)));
    EXPECT_GT(left[2], left[0] + 40) << "red stays red";
    EXPECT_GT(right[0], right[2] + 40) << "blue stays blue";
    auto metres = keep->depth->converting(media::PixelFormat::depthFloat32);
    auto& map = *metres->depthDataMap();
    media::PixelBufferLock lock(map, media::LockFlags::readOnly);
    auto at = [&](int x, int y) {
        return static_cast<const float*>(map.baseAddress())[y * map.bytesPerRow() / 4 + x];
    };
    EXPECT_NEAR(at(40, 60), 1.0f, 0.05f);
    EXPECT_NEAR(at(120, 60), 4.0f, 0.2f);
    registry.useStandardScene();
}

TEST(ImageScene, ADepthMapThatDoesNotFitIsRefused) {
    auto dir = artifactDirectory();
    ASSERT_TRUE(writePng(dir / "scene-wide.png", cv::Mat(40, 120, CV_8UC3, cv::Scalar(1, 2, 3))));
    ASSERT_TRUE(writePng(dir / "scene-square-depth.png", cv::Mat(40, 40, CV_16U, cv::Scalar(1000))));
    std::string error;
    EXPECT_FALSE(Scene::fromImageFile(dir / "scene-wide.png", dir / "scene-square-depth.png", &error));
    EXPECT_NE(error.find("aspect ratio does not match"), std::string::npos) << error;
    ASSERT_TRUE(writePng(dir / "scene-colour-depth.png", cv::Mat(40, 120, CV_8UC3)));
    EXPECT_FALSE(Scene::fromImageFile(dir / "scene-wide.png", dir / "scene-colour-depth.png", &error));
    EXPECT_NE(error.find("one-channel"), std::string::npos) << error;
    EXPECT_FALSE(Scene::fromImageFile(dir / "scene-wide.png", dir / "missing.png", &error));
    EXPECT_NE(error.find("missing.png: no such file"), std::string::npos) << error;
}
