#pragma once
// Pixel formats of the buffers the camera road passes around, identified by
// their four-character codes (the raw values).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace media {

/// Four-character code as a 32-bit integer, first character in the top byte.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

enum class PixelFormat : std::uint32_t {
    /// Bi-planar 4:2:0 Y'CbCr, 8 bit: plane 0 luma, plane 1 interleaved CbCr at half size.
    yuv420BiPlanarVideoRange = fourCC("420v"), ///< luma 16...235, chroma 16...240
    yuv420BiPlanarFullRange = fourCC("420f"),  ///< luma and chroma 0...255
    bgra32 = fourCC("BGRA"),                   ///< 8-bit B, G, R, A in memory order
    depthFloat16 = fourCC("hdep"),             ///< depth in metres, half float
    depthFloat32 = fourCC("fdep"),             ///< depth in metres, float
    disparityFloat16 = fourCC("hdis"),         ///< disparity in 1/metres, half float
    disparityFloat32 = fourCC("fdis"),         ///< disparity in 1/metres, float
    oneComponent8 = fourCC("L008"),            ///< one byte per pixel (mattes)
    /// 16-bit little-endian Bayer mosaics (sensor data in the low bits), by the
    /// colour of the top-left 2x2 block in reading order.
    bayer16RGGB = fourCC("rgg4"),
    bayer16GRBG = fourCC("grb4"),
    bayer16GBRG = fourCC("gbr4"),
    bayer16BGGR = fourCC("bgg4"),
    /// 16-bit linear RGBA, demosaiced sensor data (the linear RAW kind).
    linearRGBA16 = fourCC("l64r"),
};

std::optional<PixelFormat> pixelFormatFromRaw(std::uint32_t raw);
/// "420f", "BGRA", ...
std::string fourCCString(PixelFormat format);

bool isBiPlanarYCbCr(PixelFormat format);
bool isDepthOrDisparity(PixelFormat format);
bool isDisparity(PixelFormat format);
bool isHalfFloat(PixelFormat format); ///< hdep, hdis
bool isBayer(PixelFormat format);

/// Number of planes: 2 for the bi-planar formats, 0 (not planar) otherwise.
std::size_t planeCountOf(PixelFormat format);
/// Bytes of one pixel (planar: of one sample position in `plane`; CbCr pairs are 2).
std::size_t bytesPerPixelOf(PixelFormat format, std::size_t plane = 0);

} // namespace media
