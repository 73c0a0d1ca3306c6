#pragma once
// Real numbers as EXIF rationals: the one rule of every file written with
// Exif (JPEG, HEIC, DNG), so the files of one shot hold the same fractions.

#include <cstdint>
#include <utility>

namespace image {

/// The closest fraction with 32-bit terms (1/125 for 0.008); `isSigned` limits
/// the numerator to the signed range. Negative values for unsigned give 0/1.
std::pair<std::int64_t, std::int64_t> toRational(double value, bool isSigned);

} // namespace image
