// Scenes from image files pass through the camera as photographed.

#include "TestSupport.h"

#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/ImageFile.h"
#include "platform/capture/VideoDataOutput.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/PixelView.h"
#include "platform/image/TypeIdentifiers.h"
#include "tests/platform/image/DngSample.h"
#include "tests/platform/image/SampleFiles.h"

#include <fstream>
#include <functional>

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

/// FNV-1a of every byte of the scene's planes (reflectance, light, depth, matte).
std::uint64_t fingerprint(const SceneImage& image) {
    std::uint64_t h = 1469598103934665603ull;
    // No emission image is no light emitted: the same as one of zeros.
    const cv::Mat emission =
        image.emission.empty() ? cv::Mat::zeros(image.albedo.size(), CV_32FC3) : image.emission;
    for (const cv::Mat* m : {&image.albedo, &emission, &image.depth, &image.matte})
        for (int y = 0; y < m->rows; ++y) {
            const std::uint8_t* row = m->ptr(y);
            for (std::size_t i = 0; i < std::size_t(m->cols) * m->elemSize(); ++i)
                h = (h ^ row[i]) * 1099511628211ull;
        }
    return h;
}

} // namespace

// The standard scene's values are pinned to those of its plain formulas:
// the shortcuts it takes far from the lamp, the eyes and the mouth, and far
// from any edge, must leave every value as it was. (The expected values are
// those of the scene drawn without them.)
TEST(StandardScene, IsDrawnAsItsPlainFormulasDrawIt) {
    struct Case {
        DevicePosition position;
        int width, height, rowBegin, rowEnd;
        double fieldOfView;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {DevicePosition::back, 192, 144, 0, 144, 69.4, 0x868d8ec19df77067ull},
        {DevicePosition::back, 1920, 1440, 560, 880, 63.4, 0xcb3069bb6a805620ull}, // through the face
        {DevicePosition::back, 1280, 960, -40, 300, 30.0, 0xdbe5baf59f27f2f4ull},  // the lamp, narrow
        {DevicePosition::front, 640, 480, 0, 480, 69.4, 0xa3b4bbf98f7ffa4eull},
        {DevicePosition::back, 1001, 751, 90, 700, 48.0,
         0xa247a1772178435aull}, // odd sizes, chart, texture and person
        {DevicePosition::front, 333, 999, 0, 999, 75.0, 0xc8bb13441867cec3ull},
    };
    for (const Case& c : cases) {
        const auto scene = Scene::standard(c.position);
        const SceneImage image = scene->render(c.width, c.height, c.fieldOfView, c.rowBegin, c.rowEnd);
        EXPECT_EQ(fingerprint(image), c.expected)
            << c.width << " x " << c.height << " rows " << c.rowBegin << " ... " << c.rowEnd;
    }
}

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

// Without a depth map the picture used to stand at one distance with an
// empty matte: the portrait effect had nothing to tell apart.
TEST(ImageScene, APictureWithoutADepthMapHasASubjectAtItsCentre) {
    auto dir = artifactDirectory();
    for (const cv::Size size : {cv::Size(128, 96), cv::Size(96, 128)}) {
        ASSERT_TRUE(writePng(dir / "scene-no-depth.png", cv::Mat(size, CV_8UC3, cv::Scalar(90, 120, 150))));
        std::string error;
        auto scene = Scene::fromImageFile(dir / "scene-no-depth.png", std::nullopt, &error);
        ASSERT_TRUE(scene) << error;
        const SceneImage view = scene->render(160, 120, Scene::referenceFieldOfView);
        ASSERT_EQ(view.depth.size(), cv::Size(160, 120));
        ASSERT_EQ(view.matte.size(), cv::Size(160, 120));
        EXPECT_NEAR(view.depth.at<float>(60, 80), 1.2f, 0.01f) << size;
        EXPECT_EQ(view.matte.at<std::uint8_t>(60, 80), 255) << size;
        for (const cv::Point corner :
             {cv::Point(2, 2), cv::Point(157, 2), cv::Point(2, 117), cv::Point(157, 117)}) {
            EXPECT_NEAR(view.depth.at<float>(corner), 5.0f, 0.01f) << size << corner;
            EXPECT_EQ(view.matte.at<std::uint8_t>(corner), 0) << size << corner;
        }
        // The subject is half the view across each way.
        EXPECT_NEAR(cv::countNonZero(view.matte > 127), 0.78539816 * 80 * 60, 160 * 120 * 0.02) << size;
    }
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

namespace {

// A picture whose upright view is 48 x 64, red on top and blue below, stored
// as a file of that orientation keeps it: turned a quarter anticlockwise for
// 6 (to be turned clockwise when viewed), clockwise for 8, half a turn for 3.
// Orientation 6 stores the picture the way the sensor lies, so only the
// others show a reader that ignores the orientation.
image::Bitmap storedPicture(int orientation) {
    cv::Mat bgra(64, 48, CV_8UC4, cv::Scalar(200, 60, 40, 255)); // blue
    bgra.rowRange(0, 32).setTo(cv::Scalar(40, 40, 200, 255));    // red on top
    if (orientation == 6) cv::rotate(bgra, bgra, cv::ROTATE_90_COUNTERCLOCKWISE);
    if (orientation == 8) cv::rotate(bgra, bgra, cv::ROTATE_90_CLOCKWISE);
    if (orientation == 3) cv::rotate(bgra, bgra, cv::ROTATE_180);
    image::PixelView view{bgra.cols, bgra.rows, bgra.step[0], bgra.data, image::PixelFormat::bgra8,
                          nullptr,   0};
    return *image::Bitmap::copying(view, image::BitmapLayout::bgrx8, image::ColorSpace::sRGB());
}

std::filesystem::path writeScene(const std::string& name, const char* type, int orientation) {
    auto path = artifactDirectory() / name;
    auto dst = image::ImageDestination::createWithData(type, 1);
    EXPECT_TRUE(dst->addImage(storedPicture(orientation),
                              foundation::Dictionary{{image::kCGImagePropertyOrientation, orientation}}));
    EXPECT_TRUE(dst->finalize());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(dst->data().data()), std::streamsize(dst->data().size()));
    return path;
}

// The same picture as a DNG's preview.
std::filesystem::path writeDngScene(const std::string& name, int orientation) {
    const image::Bitmap stored = storedPicture(orientation);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < stored.height(); ++y)
        for (int x = 0; x < stored.width(); ++x) {
            const std::uint8_t* p = stored.data() + y * stored.bytesPerRow() + x * 4;
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    const auto bytes = image::test::makeDngWithPreview(stored.width(), stored.height(), rgb, orientation);
    auto path = artifactDirectory() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

struct SceneFileCase {
    std::string name;
    std::function<std::filesystem::path()> write;
};

void PrintTo(const SceneFileCase& c, std::ostream* os) {
    *os << c.name;
}

class SceneFiles : public testing::TestWithParam<SceneFileCase> {};

// Whatever the file, an upright portrait picture lies with its top on the
// sensor's left edge: red left, blue right.
TEST_P(SceneFiles, AreReadUprightByTheirOrientation) {
    std::string error;
    auto scene = Scene::fromImageFile(GetParam().write(), std::nullopt, &error);
    ASSERT_TRUE(scene) << error;
    const SceneImage view = scene->render(64, 48, Scene::referenceFieldOfView);
    const cv::Scalar left = cv::mean(view.albedo.colRange(4, 24)),
                     right = cv::mean(view.albedo.colRange(40, 60));
    EXPECT_GT(left[0], left[2] * 4) << "red on the left";
    EXPECT_GT(right[2], right[0] * 4) << "blue on the right";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SceneFiles,
    testing::Values(
        SceneFileCase{"jpegTurned", [] { return writeScene("scene-6.jpg", image::kUTTypeJPEG, 6); }},
        SceneFileCase{"heicTurned", [] { return writeScene("scene-6.heic", image::kUTTypeHEIC, 6); }},
        SceneFileCase{"jpegTurnedBack", [] { return writeScene("scene-8.jpg", image::kUTTypeJPEG, 8); }},
        SceneFileCase{"heicUpsideDown", [] { return writeScene("scene-3.heic", image::kUTTypeHEIC, 3); }},
        SceneFileCase{"dngPreviewTurned", [] { return writeDngScene("scene-6.dng", 6); }},
        SceneFileCase{"dngPreviewTurnedBack", [] { return writeDngScene("scene-8.dng", 8); }},
        SceneFileCase{"dngPreviewUpsideDown", [] { return writeDngScene("scene-3.dng", 3); }},
        SceneFileCase{"heicUpright", [] { return writeScene("scene-1.heic", image::kUTTypeHEIC, 1); }},
        SceneFileCase{"png",
                      [] {
                          cv::Mat bgr(64, 48, CV_8UC3, cv::Scalar(200, 60, 40));
                          bgr.rowRange(0, 32).setTo(cv::Scalar(40, 40, 200));
                          auto path = artifactDirectory() / "scene-upright.png";
                          EXPECT_TRUE(writePng(path, bgr));
                          return path;
                      }}),
    [](const testing::TestParamInfo<SceneFileCase>& info) { return info.param.name; });

} // namespace

TEST(ImageScene, APictureTooLargeToDecodeIsRefusedByItsHeader) {
    // A few dozen bytes that ask for 20000 x 15000 pixels.
    const auto png = image::test::makePng(20000, 15000);
    const auto path = artifactDirectory() / "scene-huge.png";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    std::string error;
    EXPECT_FALSE(Scene::fromImageFile(path, std::nullopt, &error));
    EXPECT_NE(error.find("20000 x 15000 pixels, more than 400 MB"), std::string::npos) << error;
}

// A header claiming 30000 x 30000 over 64 x 64 of data is refused for its
// data, not for a size that a sound file of it would be read at.
TEST(ImageScene, AJpegClaimingMoreThanItsDataIsRefusedForItsData) {
    const auto jpeg = image::test::makeClaimingJpeg(30000, 30000);
    ASSERT_FALSE(jpeg.empty());
    const auto path = artifactDirectory() / "scene-claiming.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    std::string error;
    EXPECT_FALSE(Scene::fromImageFile(path, std::nullopt, &error));
    EXPECT_NE(error.find("premature end of data"), std::string::npos) << error;
    EXPECT_EQ(error.find("MB to decode"), std::string::npos) << error;
    std::filesystem::remove(path);
}

TEST(ImageScene, AJpegBeyondTheBoundIsReadAtAFractionOfItsSize) {
    // 108 megapixels: too many to decode whole, few enough at half the size.
    const auto jpeg = image::test::makeJpeg(10400, 10400);
    const auto path = artifactDirectory() / "scene-108mp.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    std::string error;
    const cv::Mat read = readImageFile(path, &error, Scene::kMaxSceneSide);
    EXPECT_EQ(read.size(), cv::Size(Scene::kMaxSceneSide, Scene::kMaxSceneSide)) << error;
    std::filesystem::remove(path);
}

TEST(ImageScene, ALargePictureIsScaledOnceAsItIsRead) {
    const auto path = artifactDirectory() / "scene-wide-large.png";
    ASSERT_TRUE(writePng(path, cv::Mat(30, 5000, CV_8UC3, cv::Scalar(10, 20, 30))));
    std::string error;
    const cv::Mat read = readImageFile(path, &error, Scene::kMaxSceneSide);
    EXPECT_EQ(read.size(), cv::Size(Scene::kMaxSceneSide, 24)) << error;
    const auto jpeg = writeScene("scene-small.jpg", image::kUTTypeJPEG, 6);
    const cv::Mat small = readImageFile(jpeg, &error, 32);
    EXPECT_EQ(small.size(), cv::Size(24, 32)) << "upright and scaled in one step";
    EXPECT_GT(small.at<cv::Vec3b>(4, 12)[2], 150) << "red on top";
}
