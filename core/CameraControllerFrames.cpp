// The frame road: every synchronized frame, on the video queue. Tracking,
// the histogram at most every 0.1 s of presentation time, the depth at the
// focus point, and the hand-off to the renderers.

#include "core/CameraController.h"

#include "platform/media/HalfFloat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void CameraController::didOutputSynchronizedDataCollection(
    capture::DataOutputSynchronizer&, const capture::SynchronizedDataCollection& collection) {
    handleSynchronizedData(collection);
}

void CameraController::handleSynchronizedData(const capture::SynchronizedDataCollection& collection) {
    const auto device = captureDevice.value();
    if (!device) return;

    const auto video = std::dynamic_pointer_cast<capture::SynchronizedSampleBufferData>(
        collection.synchronizedData(*videoOutput));
    if (!video || video->sampleBufferWasDropped()) return;
    const auto& sampleBuffer = video->sampleBuffer();
    if (!sampleBuffer || !sampleBuffer->isDataReady() || !sampleBuffer->imageBuffer()) return;

    if (const auto observation = lastObservation()) trackObject(sampleBuffer->imageBuffer(), observation);

    // Presentation time decides, not a timer: the frame that crosses 0.1 s
    // past the last histogram computes the next one.
    const media::MediaTime now = sampleBuffer->presentationTimeStamp();
    if (now - histogramLastUpdate_ > media::MediaTime(1, 10) && doCalculateHistogram()) {
        histogramLastUpdate_ = now;
        if (const auto calculator = histogramCalculator()) {
            Histogram histogram = calculator->calculateLumaHistogram(*sampleBuffer);
            toDelegate([histogram = std::move(histogram)](CameraControllerDelegate& d) {
                d.updateHistogram(histogram);
            });
        }
    }

    media::DepthDataPtr depth;
    const auto synchronizedDepth =
        std::dynamic_pointer_cast<capture::SynchronizedDepthData>(collection.synchronizedData(*depthOutput));
    if (synchronizedDepth && !synchronizedDepth->depthDataWasDropped() && synchronizedDepth->depthData()) {
        const auto& delivered = synchronizedDepth->depthData();
        depth = delivered->depthDataType() == media::PixelFormat::depthFloat16
                    ? delivered
                    : delivered->converting(media::PixelFormat::depthFloat16);
    }

    RenderData frame;
    frame.sampleBuffer = sampleBuffer;
    frame.depthData = depth;
    if (depth) {
        const capture::Point focus = device->focusPointOfInterest();
        frame.depthThreshold = depthAtPoint(*depth, focus.x, focus.y);
    }
    frame.cropType = currentCropType();
    frame.isFrontCamera = device->position() == capture::DevicePosition::front;

    if (const auto d = delegate()) d->renderFrame(frame);
}

float CameraController::depthAtPoint(const media::DepthData& depthData, double x, double y) {
    const auto& map = depthData.depthDataMap();
    if (!map) return 0;
    const int w = map->width();
    const int h = map->height();
    if (w == 0 || h == 0) return 0;
    const auto format = map->pixelFormat();
    media::PixelBufferLock lock(*map, media::LockFlags::readWrite);
    const auto* base = static_cast<const std::uint8_t*>(map->baseAddress());
    if (!base) return 0;
    // The point is clamped into the map; a coordinate that is not a number
    // reads the first column or row rather than anything undefined.
    auto index = [](double v, int size) {
        const double scaled = std::isfinite(v) ? std::floor(double(size) * v) : 0.0;
        return int(std::clamp(scaled, 0.0, double(size - 1)));
    };
    const int c = index(x, w);
    const int r = index(y, h);
    const std::uint8_t* row = base + std::size_t(r) * map->bytesPerRow();
    if (!media::isHalfFloat(format)) {
        // Single-precision maps are read as they are.
        float value = 0;
        std::memcpy(&value, row + std::size_t(c) * sizeof(float), sizeof value);
        return value;
    }
    std::uint16_t sample = 0;
    std::memcpy(&sample, row + std::size_t(c) * sizeof sample, sizeof sample);
    input_.assign(1, sample);
    output_.assign(1, 0.0f);
    media::convertPlanar16FToPlanarF(input_.data(), 2, output_.data(), 4, 1, 1);
    return output_[0];
}
