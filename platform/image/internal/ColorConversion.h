#pragma once
// Colour conversion of 8-bit BGRA pixels between two colour spaces with
// Little CMS. Transforms are made once per pair of spaces and shared.

#include "platform/image/ColorSpace.h"

#include <opencv2/core.hpp>

namespace image::internal {

/// Whether pixels of `from` need converting to be shown in `to`. Device RGB on
/// either side means no colour management.
bool needsConversion(const ColorSpace& from, const ColorSpace& to);
/// Converts a CV_8UC4 (B, G, R, A) matrix in place; alpha is kept.
bool convertBGRA(cv::Mat& pixels, const ColorSpace& from, const ColorSpace& to);

} // namespace image::internal
