#include "imaging/HistogramCalculator.h"

#include "platform/gpu/Device.h"
#include "platform/gpu/Parallel.h"

#include <array>
#include <cstdint>
#include <mutex>

const std::shared_ptr<const HistogramCalculator>& HistogramCalculator::shared() {
    static const std::shared_ptr<const HistogramCalculator> calculator =
        std::make_shared<HistogramCalculator>();
    return calculator;
}

Histogram HistogramCalculator::calculateLumaHistogram(const media::SampleBuffer& sampleBuffer) const {
    const auto& image = sampleBuffer.imageBuffer();
    if (!image) return {};
    return calculateLumaHistogram(*image);
}

Histogram HistogramCalculator::calculateLumaHistogram(media::PixelBuffer& buffer) const {
    const auto format = buffer.pixelFormat();
    if (!media::isBiPlanarYCbCr(format) && format != media::PixelFormat::oneComponent8) return {};

    media::PixelBufferLock lock(buffer, media::LockFlags::readOnly);
    const auto* base = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(0));
    if (!base) return {};
    const int width = buffer.widthOfPlane(0);
    const int height = buffer.heightOfPlane(0);
    const std::size_t rowBytes = buffer.bytesPerRowOfPlane(0);

    // 256 bins, counted in bands across the device's threads; four partial
    // tables per band keep neighbouring equal samples from waiting on one
    // another.
    std::array<std::uint64_t, 256> bins{};
    std::mutex merge;
    // Counted on the device's frame threads, beside the viewfinder's passes.
    const auto device = gpu::Device::systemDefault();
    gpu::ScopedBandPool threads(device ? device->frameBandPool().get() : nullptr);
    gpu::parallelRows(
        height,
        [&](int y0, int y1) {
            std::array<std::array<std::uint32_t, 256>, 4> part{};
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* row = base + std::size_t(y) * rowBytes;
                int x = 0;
                for (; x + 4 <= width; x += 4) {
                    ++part[0][row[x]];
                    ++part[1][row[x + 1]];
                    ++part[2][row[x + 2]];
                    ++part[3][row[x + 3]];
                }
                for (; x < width; ++x)
                    ++part[0][row[x]];
            }
            std::lock_guard guard(merge);
            for (int i = 0; i < 256; ++i)
                bins[i] += std::uint64_t(part[0][i]) + part[1][i] + part[2][i] + part[3][i];
        },
        32);

    Histogram histogram(bucketCount, 0);
    for (std::size_t i = 0; i < 256; ++i)
        histogram[i / 4] += std::size_t(bins[i]);
    return histogram;
}
