/*
 * Checks that a view's dimensions, strides and pointers agree with its format before its pixels
 * are read.
 */
#include "platform/image/PixelView.h"

#include <limits>

namespace image {

bool PixelView::isValid() const {
    if (width <= 0 || height <= 0 || data == nullptr) return false;
    const std::size_t minRow = static_cast<std::size_t>(width) * bytesPerPixel(format);
    if (bytesPerRow < minRow) return false;
    // Dividing avoids the product of height and stride, which could itself wrap around.
    if (static_cast<std::size_t>(height) > std::numeric_limits<std::size_t>::max() / bytesPerRow)
        return false;
    // A width of 5 needs three pairs, so 6 bytes per chroma row.
    if (isBiPlanar(format)) {
        // Interleaved Cb, Cr pairs at half resolution, rounded up.
        const std::size_t chromaRow = static_cast<std::size_t>((width + 1) / 2) * 2;
        if (plane1 == nullptr || plane1BytesPerRow < chromaRow) return false;
    }
    return true;
}

} // namespace image
