/*
 * Maps each supported format to its raw value check, its texel size and its OpenCV type; the three
 * switches must gain a case together when a format is added.
 */
#include "platform/gpu/PixelFormat.h"

#include <opencv2/core.hpp>

namespace gpu {

// Zero is refused like any unknown number, so a successful result is never the invalid format: 25
// gives r16Float, 26 gives nothing.
std::optional<PixelFormat> pixelFormatFromRaw(unsigned raw) {
    switch (raw) {
    case 10:
    case 25:
    case 30:
    case 80:
        return PixelFormat(raw);
    default:
        return std::nullopt;
    }
}

std::size_t bytesPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::r8Unorm:
        return 1;
    case PixelFormat::r16Float:
    case PixelFormat::rg8Unorm:
        return 2;
    case PixelFormat::bgra8Unorm:
        return 4;
    case PixelFormat::invalid:
        break;
    }
    return 0;
}

int cvType(PixelFormat format) {
    switch (format) {
    case PixelFormat::r8Unorm:
        return CV_8UC1;
    case PixelFormat::r16Float:
        return CV_16FC1;
    case PixelFormat::rg8Unorm:
        return CV_8UC2;
    case PixelFormat::bgra8Unorm:
        return CV_8UC4;
    case PixelFormat::invalid:
        break;
    }
    return -1;
}

} // namespace gpu
