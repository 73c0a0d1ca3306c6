#pragma once
// Bridges between the capture side's pixel buffers and the image layer's
// image values and pixel views. The formats share their four-character codes.

#include "platform/image/ColorSpace.h"
#include "platform/image/Image.h"
#include "platform/image/PixelView.h"
#include "platform/media/PixelBuffer.h"

#include <optional>
#include <string>

/// An image of the buffer's pixels (copied under a read lock); nothing when
/// the format has no image form. RGB pixels are taken to be in `colorSpace`.
std::optional<image::Image> imageFromPixelBuffer(media::PixelBuffer& buffer,
                                                 std::optional<image::ColorSpace> colorSpace = std::nullopt,
                                                 std::string* error = nullptr);

/// The colour space a camera buffer says it holds (its "ColorSpace"
/// attachment: "Display P3" or "sRGB"); `fallback` when it says nothing.
image::ColorSpace colorSpaceOfPixelBuffer(const media::PixelBuffer& buffer,
                                          const image::ColorSpace& fallback);

/// Plane 0 of a locked, non-planar buffer as a writable view; an invalid
/// (empty) view while the buffer is not locked.
image::MutablePixelView mutablePixelView(media::PixelBuffer& buffer);
