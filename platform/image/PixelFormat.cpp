/*
 * Answers questions about pixel formats: which stored codes are known, how wide a pixel is, and
 * whether samples are floats or split over two planes. A new format has to be added to each
 * function that applies to it.
 */
#include "platform/image/PixelFormat.h"

namespace image {

template <> std::optional<PixelFormat> fromRaw<PixelFormat>(std::int64_t raw) {
    // The cast keeps only the low 32 bits, so a larger integer could land on a known code; the
    // range test below refuses it.
    switch (static_cast<PixelFormat>(raw)) {
    case PixelFormat::bgra8:
    case PixelFormat::oneComponent8:
    case PixelFormat::disparity16:
    case PixelFormat::depth16:
    case PixelFormat::disparity32:
    case PixelFormat::depth32:
    case PixelFormat::ycbcr420BiPlanarVideoRange:
    case PixelFormat::ycbcr420BiPlanarFullRange:
        if (raw >= 0 && raw <= 0xffffffffll) return static_cast<PixelFormat>(raw);
    }
    return std::nullopt;
}

std::size_t bytesPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgra8:
    case PixelFormat::disparity32:
    case PixelFormat::depth32:
        return 4;
    case PixelFormat::disparity16:
    case PixelFormat::depth16:
        return 2;
    // For the bi-planar formats this counts the Y' plane alone.
    case PixelFormat::oneComponent8:
    case PixelFormat::ycbcr420BiPlanarVideoRange:
    case PixelFormat::ycbcr420BiPlanarFullRange:
        return 1;
    }
    return 0;
}

bool isBiPlanar(PixelFormat format) {
    return format == PixelFormat::ycbcr420BiPlanarVideoRange ||
           format == PixelFormat::ycbcr420BiPlanarFullRange;
}

bool isFloat16(PixelFormat format) {
    return format == PixelFormat::disparity16 || format == PixelFormat::depth16;
}

bool isFloat32(PixelFormat format) {
    return format == PixelFormat::disparity32 || format == PixelFormat::depth32;
}

// Takes the highest byte first, so 0x42475241 gives "BGRA". Unprintable bytes become '?', which
// keeps the text usable in messages.
std::string fourCharString(std::uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
        s[i] = (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

} // namespace image
