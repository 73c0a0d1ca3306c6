#pragma once
// Plain views of pixel memory owned by someone else (a media pixel buffer, a
// bitmap, a test's vector). Nothing is copied or freed through a view.

#include "platform/image/PixelFormat.h"

#include <cstddef>
#include <cstdint>

namespace image {

struct PixelView {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    const std::uint8_t* data = nullptr;
    PixelFormat format = PixelFormat::bgra8;
    /// Second plane of the bi-planar Y'CbCr formats (interleaved Cb, Cr at half
    /// width and half height); unused otherwise.
    const std::uint8_t* plane1 = nullptr;
    std::size_t plane1BytesPerRow = 0;

    /// Dimensions positive, rows long enough, memory present for every plane.
    bool isValid() const;
};

struct MutablePixelView {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::uint8_t* data = nullptr;
    PixelFormat format = PixelFormat::bgra8;

    PixelView view() const { return {width, height, bytesPerRow, data, format, nullptr, 0}; }
    bool isValid() const { return view().isValid() && !isBiPlanar(format); }
};

} // namespace image
