/*
 * Builds small synthetic camera frames and depth maps from functions of position, and reads back
 * what a renderer has presented. Samples are written while a buffer is locked, and the buffer is
 * wrapped in its media object only after the lock has gone. The frame data helper then bundles
 * such a sample and depth map with the crop and threshold for a renderer.
 */
#include "ViewfinderTestSupport.h"

#include "platform/media/HalfFloat.h"
#include "tests/TestFolders.h"

#include <cstdlib>

media::SampleBufferPtr makeFrame(int width, int height, const std::function<std::uint8_t(int, int)>& luma,
                                 const std::function<cv::Vec2b(int, int)>& chroma, double seconds) {
    auto buffer =
        media::PixelBuffer::create(width, height, media::PixelFormat::yuv420BiPlanarFullRange, {64, 40});
    {
        media::PixelBufferLock lock(*buffer);
        cv::Mat y = buffer->planeMat(0);
        cv::Mat c = buffer->planeMat(1);
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x)
                y.at<std::uint8_t>(r, x) = luma(x, r);
        // The chroma plane has half the size each way, so its function gets chroma coordinates: a
        // 64 x 48 frame calls it for 0 to 31 and 0 to 23. With no function, 128 in both channels
        // gives neutral grey.
        for (int r = 0; r < height / 2; ++r)
            for (int x = 0; x < width / 2; ++x)
                c.at<cv::Vec2b>(r, x) = chroma ? chroma(x, r) : cv::Vec2b(128, 128);
    }
    return media::SampleBuffer::create(buffer, media::MediaTime::makeWithSeconds(seconds, 600));
}

media::SampleBufferPtr flatFrame(int width, int height, std::uint8_t level, double seconds) {
    return makeFrame(
        width, height, [level](int, int) { return level; }, {}, seconds);
}

media::DepthDataPtr makeDepth(int width, int height, const std::function<float(double, double)>& metres,
                              media::PixelFormat format) {
    auto map = media::PixelBuffer::create(width, height, format, {64, 24});
    {
        media::PixelBufferLock lock(*map);
        auto* base = static_cast<std::uint8_t*>(map->baseAddress());
        for (int r = 0; r < height; ++r) {
            for (int x = 0; x < width; ++x) {
                // Positions are texel centres: on a map 40 wide, column 0 is at 0.5 / 40 = 0.0125,
                // so neither 0 nor 1 is ever passed.
                const float v = metres((x + 0.5) / width, (r + 0.5) / height);
                std::uint8_t* row = base + r * map->bytesPerRow();
                // The format decides the texel width: two bytes for half floats, otherwise four,
                // so the format must be one of the float depth formats.
                if (media::isHalfFloat(format)) {
                    reinterpret_cast<std::uint16_t*>(row)[x] = media::floatToHalf(v);
                } else {
                    reinterpret_cast<float*>(row)[x] = v;
                }
            }
        }
    }
    return media::DepthData::create(map, media::DepthDataAccuracy::absolute);
}

RenderData frameData(media::SampleBufferPtr sample, CropType crop, bool front, media::DepthDataPtr depth,
                     float threshold) {
    RenderData d;
    d.sampleBuffer = std::move(sample);
    d.cropType = crop;
    d.isFrontCamera = front;
    d.depthData = std::move(depth);
    d.depthThreshold = threshold;
    return d;
}

cv::Mat presented(const Renderer& renderer) {
    if (!renderer.metalLayer()) return {};
    auto frame = renderer.metalLayer()->presentedFrame();
    if (!frame) return {};
    // The copy keeps the pixels valid after the frame is released.
    return frame->pixels().clone();
}

std::filesystem::path artifactsDirectory() {
    return testfolders::artifactFolder("viewfinder");
}
