#pragma once
// Reading scene images (PNG through libpng, JPEG through libjpeg-turbo) and
// writing PNG files that a person can look at.

#include "platform/media/PixelBuffer.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace capture {

/// An 8-bit BGR(A) or 16-bit grey/BGR image as the file holds it; empty with
/// `error` set (naming the file) when it cannot be read.
cv::Mat readImageFile(const std::filesystem::path& file, std::string* error = nullptr);

/// Writes an 8-bit 1/3/4-channel (BGR order) or 16-bit 1-channel matrix as PNG.
bool writePng(const std::filesystem::path& file, const cv::Mat& image, std::string* error = nullptr);

/// A pixel buffer as a viewable 8-bit BGR image: Y'CbCr and BGRA converted to
/// colour, depth and disparity normalised to grey (near bright), mattes as
/// grey, Bayer data demosaiced roughly. Empty for an empty buffer.
cv::Mat viewableImage(media::PixelBuffer& buffer);

} // namespace capture
