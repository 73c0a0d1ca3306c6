#pragma once
// A small DNG the way cameras write one: an 8-bit RGB preview in IFD0 (one
// colour, with the camera model and an orientation) and 16-bit sensor data
// in a sub-IFD. Written with libtiff.

#include <cstdint>
#include <vector>

namespace image::test {

std::vector<std::uint8_t> makeDngWithPreview(int previewWidth, int previewHeight, std::uint8_t red,
                                             std::uint8_t green, std::uint8_t blue, int orientation = 1);
/// The same with a preview of these rows of R, G, B bytes.
std::vector<std::uint8_t> makeDngWithPreview(int previewWidth, int previewHeight,
                                             const std::vector<std::uint8_t>& rgb, int orientation);

} // namespace image::test
