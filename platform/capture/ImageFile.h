#pragma once
// Reading scene images (PNG, JPEG, HEIC, DNG previews) and
// writing PNG files that a person can look at.

#include "platform/media/PixelBuffer.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace capture {

/// The most memory the decode of one image file may take: 400 MB, that is
/// 100 megapixels of 8-bit BGRA. A file whose pixels would need more is
/// refused by its pixel count before anything is decoded.
inline constexpr std::uint64_t kMaxDecodeBytes = 400ull * 1024 * 1024;

/// An 8-bit BGR or grey image, or 16-bit grey, upright by the orientation the
/// file stores, its longer side at most `maxSide` pixels (scaled down once
/// while it is read; 0 for the size as stored), all through the image source
/// (a DNG gives its preview). 16-bit grey comes as 16-bit samples, anything
/// else as 8-bit. Empty with `error` set (naming the file) when it cannot be
/// read.
cv::Mat readImageFile(const std::filesystem::path& file, std::string* error = nullptr, int maxSide = 0);

/// Writes an 8-bit 1/3/4-channel (BGR order) or 16-bit 1-channel matrix as PNG.
bool writePng(const std::filesystem::path& file, const cv::Mat& image, std::string* error = nullptr);

/// A pixel buffer as a viewable 8-bit BGR image: Y'CbCr and BGRA converted to
/// colour, depth and disparity normalised to grey (near bright), mattes as
/// grey, Bayer data demosaiced roughly. Empty for an empty buffer.
cv::Mat viewableImage(media::PixelBuffer& buffer);

} // namespace capture
