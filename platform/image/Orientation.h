#pragma once
// The EXIF orientation of stored pixels: how the stored image must be turned
// to be seen upright.

#include "platform/image/RawValue.h"

#include <optional>

namespace image {

enum class Orientation {
    up = 1,            ///< as stored
    upMirrored = 2,    ///< mirrored left to right
    down = 3,          ///< turned 180°
    downMirrored = 4,  ///< mirrored top to bottom
    leftMirrored = 5,  ///< transposed (mirrored, then turned 90° counter-clockwise)
    right = 6,         ///< turned 90° clockwise to be upright
    rightMirrored = 7, ///< transversed (mirrored, then turned 90° clockwise)
    left = 8,          ///< turned 90° counter-clockwise to be upright
};

template <> inline std::optional<Orientation> fromRaw<Orientation>(std::int64_t raw) {
    if (raw < 1 || raw > 8) return std::nullopt;
    return static_cast<Orientation>(raw);
}

/// Orientations 5 to 8 swap width and height.
inline bool swapsDimensions(Orientation o) {
    return static_cast<int>(o) >= 5;
}

} // namespace image
