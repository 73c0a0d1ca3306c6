#pragma once
// Pixel formats of the buffers that images are made from and rendered into,
// named by the four-character codes the capture side uses ("BGRA", "hdis",
// ...), so that a media pixel buffer's format maps one to one.

#include "platform/image/RawValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace image {

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

enum class PixelFormat : std::uint32_t {
    bgra8 = fourCharCode("BGRA"),         ///< 32-bit B, G, R, A bytes (little-endian ARGB words)
    oneComponent8 = fourCharCode("L008"), ///< one byte per pixel (portrait matte, grey)
    disparity16 = fourCharCode("hdis"),   ///< one 16-bit float disparity per pixel
    depth16 = fourCharCode("hdep"),       ///< one 16-bit float depth (metres) per pixel
    disparity32 = fourCharCode("fdis"),   ///< one 32-bit float disparity per pixel
    depth32 = fourCharCode("fdep"),       ///< one 32-bit float depth (metres) per pixel
    ycbcr420BiPlanarVideoRange =
        fourCharCode("420v"), ///< Y' plane + interleaved CbCr plane, BT.601 video range
    ycbcr420BiPlanarFullRange =
        fourCharCode("420f"), ///< Y' plane + interleaved CbCr plane, BT.601 full range
};

template <> std::optional<PixelFormat> fromRaw<PixelFormat>(std::int64_t raw);

/// Bytes per pixel of the first plane.
std::size_t bytesPerPixel(PixelFormat format);
bool isBiPlanar(PixelFormat format);
bool isFloat16(PixelFormat format);
bool isFloat32(PixelFormat format);
/// The four characters, e.g. "hdis".
std::string fourCharString(std::uint32_t code);

} // namespace image
