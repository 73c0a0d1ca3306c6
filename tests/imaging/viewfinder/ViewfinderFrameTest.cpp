// One viewfinder frame of the simulated camera, drawn with every pass on and
// written as PNG files for a person to look at.

#include "ViewfinderTestSupport.h"

#include "imaging/HistogramCalculator.h"
#include "imaging/ShaderLibrary.h"
#include "imaging/views/HistogramView.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/capture/VirtualSensor.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/media/HalfFloat.h"
#include "platform/ui/DeviceEnvironment.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// Selects the profile first, since the registry's device list is read right after it. Gives null
// when no back dual camera is listed, which the caller must check.
capture::CaptureDevicePtr dualCamera() {
    auto& registry = capture::DeviceRegistry::shared();
    registry.selectProfile("three-lens-phone");
    for (const auto& d : registry.devices())
        if (d->position() == capture::DevicePosition::back &&
            d->deviceType() == capture::DeviceType::builtInDualCamera)
            return d;
    return nullptr;
}

float depthAt(const media::DepthData& depth, double x, double y) {
    const auto& map = depth.depthDataMap();
    media::PixelBufferLock lock(*map, media::LockFlags::readOnly);
    const int c = std::clamp(int(map->width() * x), 0, map->width() - 1);
    const int r = std::clamp(int(map->height() * y), 0, map->height() - 1);
    const auto* row = static_cast<const std::uint8_t*>(map->baseAddress()) + r * map->bytesPerRow();
    return media::halfToFloat(reinterpret_cast<const std::uint16_t*>(row)[c]);
}

// Counts exact matches of blue, green and red and ignores alpha. This works because the marking
// passes write their colour unblended.
int countColour(const cv::Mat& bgra, const std::uint8_t bgr[3]) {
    int n = 0;
    for (int y = 0; y < bgra.rows; ++y)
        for (int x = 0; x < bgra.cols; ++x) {
            const auto p = bgra.at<cv::Vec4b>(y, x);
            n += p[0] == bgr[0] && p[1] == bgr[1] && p[2] == bgr[2];
        }
    return n;
}

// The image wraps the matrix's memory without copying it, so the matrix must outlive the save. The
// row step is passed because rows may be padded. On a little-endian machine Format_RGB32 lies in
// memory as blue, green, red and an ignored byte, which matches BGRA.
bool savePNG(const cv::Mat& bgra, const std::filesystem::path& path) {
    const QImage image(bgra.data, bgra.cols, bgra.rows, int(bgra.step[0]), QImage::Format_RGB32);
    return image.save(QString::fromStdString(path.string()), "PNG");
}

} // namespace

TEST(ViewfinderFrame, SimulatedCameraWithEveryPassToPNG) {
    // Queued work runs only when the test drains this scheduler, hence a runUntilIdle after each
    // step that queues some.
    dispatch::ScopedManualScheduler scheduler;
    auto camera = dualCamera();
    ASSERT_TRUE(camera);
    capture::VirtualSensor::FrameRequest request;
    request.wantsDepth = true;
    capture::VirtualSensor::Frame frame;
    // Frames until the automatic exposure and focus have settled.
    int settling = 0;
    // The body runs at least once, and the cap of 40 frames ends the loop even if the camera never
    // reports itself settled.
    do {
        frame = camera->sensor().renderFrame(request);
    } while (++settling < 40 && (camera->isAdjustingExposure() || camera->isAdjustingFocus()));
    ASSERT_TRUE(frame.sampleBuffer);
    ASSERT_TRUE(frame.depthData);
    const auto depth = frame.depthData->converting(media::PixelFormat::depthFloat16);
    ASSERT_TRUE(depth);
    // Focus on the middle of the first face, or on the middle of the picture when none was found.
    double fx = 0.5, fy = 0.5;
    if (!frame.faces.empty()) {
        fx = frame.faces[0].bounds.x + frame.faces[0].bounds.width / 2;
        fy = frame.faces[0].bounds.y + frame.faces[0].bounds.height / 2;
    }
    const float threshold = depthAt(*depth, fx, fy);
    EXPECT_GT(threshold, 0.0f);

    // The phone's viewfinder: 393 x 524 points at scale 3.
    FakeHost host(Rect{0, 0, 393, 524}, 3);
    Renderer renderer(&host);
    renderer.isClippingWarningActive.setIfChanged(true);
    renderer.isFocusPeakingActive.setIfChanged(true);
    renderer.updateLayerFrame(host.hostFrame());
    scheduler->runUntilIdle();
    renderer.renderFrame(frameData(frame.sampleBuffer, CropType::crop_4x3, false, depth, threshold));
    scheduler->runUntilIdle();
    const cv::Mat shown = presented(renderer);
    // 393 x 3 = 1179 and 524 x 3 = 1572: the layer is drawn in pixels, not points.
    ASSERT_EQ(shown.cols, 1179);
    ASSERT_EQ(shown.rows, 1572);

    FakeHost loupeHost(Rect{0, 0, 200, 200}, 3);
    Renderer loupe(&loupeHost);
    loupe.isZoomActive.setIfChanged(true);
    loupe.updateLayerFrame(loupeHost.hostFrame());
    scheduler->runUntilIdle();
    // The first frame refits the loupe's layer to the square; the next fills it.
    loupe.renderFrame(frameData(frame.sampleBuffer, CropType::crop_1x1, false, depth, threshold));
    scheduler->runUntilIdle();
    // The manual clock stands still unless moved, so without this step both loupe frames would
    // fall at the same instant.
    scheduler->advance(Renderer::frameInterval);
    loupe.renderFrame(frameData(frame.sampleBuffer, CropType::crop_1x1, false, depth, threshold));
    scheduler->runUntilIdle();
    const cv::Mat magnified = presented(loupe);
    ASSERT_EQ(magnified.cols, 600);

    const auto dir = artifactsDirectory();
    EXPECT_TRUE(savePNG(shown, dir / "viewfinder-frame.png"));
    EXPECT_TRUE(savePNG(magnified, dir / "viewfinder-loupe.png"));

    // The histogram of the same frame, as the panel draws it.
    ui::ScopedDeviceEnvironment environment;
    environment->setScale(3);
    HistogramView panel;
    panel.setFrame(QRectF(0, 0, 138, 58));
    // Taken from the camera's sample buffer, so the stripes and edge marks painted on the shown
    // picture do not enter the histogram.
    panel.setHistogram(HistogramCalculator::shared()->calculateLumaHistogram(*frame.sampleBuffer));
    EXPECT_TRUE(
        panel.renderImage(3).save(QString::fromStdString((dir / "viewfinder-histogram.png").string())));
    std::printf("viewfinder pictures in %s\n", dir.string().c_str());

    // A real picture, with the lamp's blown highlights striped and sharp
    // edges marked.
    cv::Scalar mean, deviation;
    cv::meanStdDev(shown, mean, deviation);
    EXPECT_GT(deviation[1], 20);
    EXPECT_GT(mean[1], 30);
    EXPECT_LT(mean[1], 220);
    EXPECT_GT(countColour(shown, ShaderLibrary::clippingColorBGR), 500);
    EXPECT_GT(countColour(shown, ShaderLibrary::peakingColorBGR), 500);
    // The loupe shows the middle of the same picture.
    const auto middle = shown.at<cv::Vec4b>(shown.rows / 2, shown.cols / 2);
    // The middle of the 600 x 600 loupe picture.
    const auto loupeMiddle = magnified.at<cv::Vec4b>(300, 300);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(loupeMiddle[c], middle[c], 12) << "channel " << c;
}
