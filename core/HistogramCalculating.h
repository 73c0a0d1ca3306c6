#pragma once
// What the frame road needs of the luma histogram: 64 bucket counts of one
// frame's luma plane (empty when it cannot be computed). The calculator
// itself belongs to the imaging layer, which the core does not include; the
// screen hands one to the camera controller.

#include "platform/media/SampleBuffer.h"

#include <cstddef>
#include <vector>

using Histogram = std::vector<std::size_t>;

class HistogramCalculating {
public:
    virtual ~HistogramCalculating() = default;
    /// Any thread.
    virtual Histogram calculateLumaHistogram(const media::SampleBuffer& sampleBuffer) const = 0;
};
