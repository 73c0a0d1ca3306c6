#pragma once
// Small value types of the GPU layer: grid sizes for dispatches, layer
// geometry in points, clear colours.

#include "platform/foundation/Geometry.h"

#include <cstdint>

namespace gpu {

/// A count of threads or threadgroups in up to three dimensions.
struct GridSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 1;
    bool operator==(const GridSize&) const = default;
};

/// A layer's frame and drawable size, in its host view's coordinates (points)
/// and in pixels.
using foundation::Rect;
using foundation::Size;

struct ClearColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const ClearColor&) const = default;
};

} // namespace gpu
