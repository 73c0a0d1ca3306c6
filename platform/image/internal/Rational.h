#pragma once
// Real numbers as EXIF rationals.

#include <cstdint>
#include <utility>

namespace image::internal {

/// The closest fraction with 32-bit terms (1/125 for 0.008); `isSigned` limits
/// the numerator to the signed range. Negative values for unsigned give 0/1.
std::pair<std::int64_t, std::int64_t> toRational(double value, bool isSigned);

} // namespace image::internal
