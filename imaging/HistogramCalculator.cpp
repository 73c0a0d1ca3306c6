/*
 * Counts the luma samples of a frame into brightness buckets. The sample-buffer overload unwraps
 * the image and passes it to the pixel-buffer overload, which reads plane 0 in parallel bands of
 * rows, counts each band in its own tables and adds them up under a mutex. An empty histogram
 * means nothing could be counted: no image, an unsupported format or no base address.
 */
#include "imaging/HistogramCalculator.h"

#include "platform/gpu/Device.h"
#include "platform/gpu/Parallel.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

static_assert(std::endian::native == std::endian::little, "the luma samples are read eight to a word");

Histogram HistogramCalculator::calculateLumaHistogram(media::PixelBuffer& buffer) const {
    const auto format = buffer.pixelFormat();
    if (!media::isBiPlanarYCbCr(format) && format != media::PixelFormat::oneComponent8) return {};

    // Must outlast the parallel rows, which read through the base pointer.
    media::PixelBufferLock lock(buffer, media::LockFlags::readOnly);
    const auto* base = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(0));
    if (!base) return {};
    const int width = buffer.widthOfPlane(0);
    const int height = buffer.heightOfPlane(0);
    const std::size_t rowBytes = buffer.bytesPerRowOfPlane(0);

    // The 64 buckets, counted in bands across the device's threads, eight
    // samples to a load; a partial table per sample of the load keeps
    // neighbouring equal samples from waiting on one another.
    std::array<std::uint64_t, bucketCount> buckets{};
    std::mutex merge;
    // Counted on the device's frame threads, beside the viewfinder's passes.
    const auto device = gpu::Device::systemDefault();
    gpu::ScopedBandPool threads(device ? device->frameBandPool().get() : nullptr);
    gpu::parallelRows(
        height,
        [&](int y0, int y1) {
            // Local to the band, so counting needs no lock; the 32-bit counts widen to 64 bits
            // when merged.
            std::array<std::array<std::uint32_t, bucketCount>, 8> part{};
            for (int y = y0; y < y1; ++y) {
                // Rows are stepped by their byte length but read only up to the width, so padding
                // is never counted.
                const std::uint8_t* row = base + std::size_t(y) * rowBytes;
                int x = 0;
                for (; x + 8 <= width; x += 8) {
                    std::uint64_t v;
                    std::memcpy(&v, row + x, 8); // sample x in the low byte
                    // Dropping a sample's low two bits gives its bucket: 200 lands in 50. Each
                    // later sample sits eight bits higher, hence shifts of 2, 10, 18 and so on.
                    ++part[0][(v >> 2) & 63];
                    ++part[1][(v >> 10) & 63];
                    ++part[2][(v >> 18) & 63];
                    ++part[3][(v >> 26) & 63];
                    ++part[4][(v >> 34) & 63];
                    ++part[5][(v >> 42) & 63];
                    ++part[6][(v >> 50) & 63];
                    ++part[7][(v >> 58) & 63];
                }
                // Takes the samples left after the last full load: a width of 1923 leaves three.
                for (; x < width; ++x)
                    ++part[0][row[x] >> 2];
            }
            // Taken once per band, after its counting is done.
            std::lock_guard guard(merge);
            for (std::size_t i = 0; i < bucketCount; ++i)
                for (const auto& p : part)
                    buckets[i] += p[i];
        },
        32);

    return Histogram(buckets.begin(), buckets.end());
}
