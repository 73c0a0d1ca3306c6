/*
 * Answers questions about pixel formats from the value alone, keeping no state. Raw codes enter
 * through pixelFormatFromRaw, the predicates sort formats into families, and the last two
 * functions give figures for laying out rows. A new format must be added by hand to the switches
 * and its family's predicates.
 */
#include "platform/media/PixelFormat.h"

namespace media {

std::optional<PixelFormat> pixelFormatFromRaw(std::uint32_t raw) {
    // The cast is defined for any 32-bit value because the enum has a fixed underlying type; a
    // code without a case here ends as nullopt.
    switch (PixelFormat(raw)) {
    case PixelFormat::yuv420BiPlanarVideoRange:
    case PixelFormat::yuv420BiPlanarFullRange:
    case PixelFormat::bgra32:
    case PixelFormat::depthFloat16:
    case PixelFormat::depthFloat32:
    case PixelFormat::disparityFloat16:
    case PixelFormat::disparityFloat32:
    case PixelFormat::oneComponent8:
    case PixelFormat::bayer16RGGB:
    case PixelFormat::bayer16GRBG:
    case PixelFormat::bayer16GBRG:
    case PixelFormat::bayer16BGGR:
    case PixelFormat::linearRGBA16:
        return PixelFormat(raw);
    }
    return std::nullopt;
}

std::string fourCCString(PixelFormat format) {
    auto v = std::uint32_t(format);
    std::string s(4, ' ');
    // The shifts run 24, 16, 8, 0, so 0x42475241 gives "BGRA".
    for (int i = 0; i < 4; ++i)
        s[i] = char((v >> (24 - 8 * i)) & 0xff);
    return s;
}

bool isBiPlanarYCbCr(PixelFormat f) {
    return f == PixelFormat::yuv420BiPlanarFullRange || f == PixelFormat::yuv420BiPlanarVideoRange;
}

bool isDepthOrDisparity(PixelFormat f) {
    return f == PixelFormat::depthFloat16 || f == PixelFormat::depthFloat32 ||
           f == PixelFormat::disparityFloat16 || f == PixelFormat::disparityFloat32;
}

bool isDisparity(PixelFormat f) {
    return f == PixelFormat::disparityFloat16 || f == PixelFormat::disparityFloat32;
}

bool isHalfFloat(PixelFormat f) {
    return f == PixelFormat::depthFloat16 || f == PixelFormat::disparityFloat16;
}

bool isBayer(PixelFormat f) {
    return f == PixelFormat::bayer16RGGB || f == PixelFormat::bayer16GRBG || f == PixelFormat::bayer16GBRG ||
           f == PixelFormat::bayer16BGGR;
}

std::size_t planeCountOf(PixelFormat f) {
    return isBiPlanarYCbCr(f) ? 2 : 0;
}

std::size_t bytesPerPixelOf(PixelFormat f, std::size_t plane) {
    switch (f) {
    case PixelFormat::yuv420BiPlanarVideoRange:
    case PixelFormat::yuv420BiPlanarFullRange:
        // A chroma position holds a Cb and a Cr byte at half the width, so a 640-pixel row takes
        // 640 bytes in either plane before padding.
        return plane == 0 ? 1 : 2;
    case PixelFormat::bgra32:
    case PixelFormat::depthFloat32:
    case PixelFormat::disparityFloat32:
        return 4;
    case PixelFormat::depthFloat16:
    case PixelFormat::disparityFloat16:
    case PixelFormat::bayer16RGGB:
    case PixelFormat::bayer16GRBG:
    case PixelFormat::bayer16GBRG:
    case PixelFormat::bayer16BGGR:
        return 2;
    case PixelFormat::oneComponent8:
        return 1;
    case PixelFormat::linearRGBA16:
        return 8;
    }
    // Reached only by a value outside the enumerators, since each of them has a case above.
    return 4;
}

} // namespace media
