#pragma once
// Texel formats of textures and drawables, with the platform's raw values.

#include <cstddef>
#include <optional>

namespace gpu {

enum class PixelFormat : unsigned {
    invalid = 0,
    r8Unorm = 10,    ///< one byte (luma, edge magnitude)
    r16Float = 25,   ///< one half float (depth)
    rg8Unorm = 30,   ///< two bytes (interleaved Cb, Cr)
    bgra8Unorm = 80, ///< B, G, R, A bytes in memory order
};

std::optional<PixelFormat> pixelFormatFromRaw(unsigned raw);
/// Bytes of one texel; 0 for invalid.
std::size_t bytesPerPixel(PixelFormat format);
/// The OpenCV element type of one texel (CV_8UC1, CV_16FC1, CV_8UC2, CV_8UC4); -1 for invalid.
int cvType(PixelFormat format);

} // namespace gpu
