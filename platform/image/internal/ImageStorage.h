#pragma once
// The pixels behind image values: one OpenCV matrix, never changed after it
// was made, shared by every image derived from it.

#include "platform/image/ColorSpace.h"
#include "platform/image/Image.h"

#include <opencv2/core.hpp>

#include <optional>

namespace image {

struct ImageStorage {
    cv::Mat pixels; ///< CV_8UC4 (B, G, R, A), CV_8UC1 or CV_32FC1; row 0 is the top
    Image::Components components = Image::Components::rgb;
    std::optional<ColorSpace> colorSpace;
};

namespace internal {

/// A new image over `pixels` (taken over, not copied), extent (0, 0, cols, rows).
Image makeImage(cv::Mat pixels, Image::Components components, std::optional<ColorSpace> colorSpace);

/// Renders `bounds` (whole pixels) of the image into a matrix of the storage's
/// own type, without colour conversion. Pixels outside the extent are zero.
cv::Mat renderNative(const Image& image, const Rect& bounds, bool bottomUp);
/// The same into `out`, which must already have the bounds' size and the
/// storage's type (it may be a view of someone else's memory).
void renderNativeInto(const Image& image, const Rect& bounds, bool bottomUp, cv::Mat& out);

} // namespace internal
} // namespace image
