#pragma once
// The luma histogram of one video frame: 64 buckets of four luma levels
// each (bucket i counts the samples 4i ... 4i + 3). Only the pixels of the
// luma plane are counted, never the padding after each row. Frames without
// a luma plane (no image, or a buffer that is not Y'CbCr or one byte per
// pixel) give an empty histogram. Holds no state: any thread, concurrently.

#include "core/HistogramCalculating.h"

#include <memory>

class HistogramCalculator : public HistogramCalculating {
public:
    static constexpr std::size_t bucketCount = 64;

    /// The one calculator, made on first use.
    static const std::shared_ptr<const HistogramCalculator>& shared();

    Histogram calculateLumaHistogram(const media::SampleBuffer& sampleBuffer) const override;
    /// The same for a pixel buffer.
    Histogram calculateLumaHistogram(media::PixelBuffer& pixelBuffer) const;
};
