#pragma once
// Renders images into pixel buffers and bitmaps, converting colour between
// the image's colour space and the destination's with Little CMS.

#include "platform/foundation/PropertyList.h"
#include "platform/image/Bitmap.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/image/PixelView.h"

#include <optional>
#include <string>

namespace image {

/// Where row 0 of a destination lies: at the top (a pixel buffer seen upright)
/// or at the bottom of `bounds` (a GPU texture's addressing).
enum class RowOrder { topDown, bottomUp };

struct ContextOptions {
    /// Colour space of bitmaps and JPEGs made without an explicit space.
    std::optional<ColorSpace> outputColorSpace;
};

class Context {
public:
    explicit Context(ContextOptions options = {});

    /// Renders the part `bounds` of image space into `destination`, which must be
    /// as large as `bounds` (whole pixels). Destinations: bgra8 (RGB images; grey
    /// and scalar images as grey, alpha 255), oneComponent8 (grey; scalar values
    /// 0...1 mapped to 0...255; RGB as luma), and the 16- and 32-bit float formats
    /// (scalar values as they are; grey as 0...1). Pixels outside the image's
    /// extent become zero. RGB pixels are converted to `colorSpace` when given;
    /// without it, or when either side is device RGB, they are copied as they are.
    bool render(const Image& image, const MutablePixelView& destination, const Rect& bounds,
                const std::optional<ColorSpace>& colorSpace, std::string* error = nullptr,
                RowOrder rowOrder = RowOrder::topDown) const;

    /// A bitmap of `bounds` (whole pixels): bgrx8 for RGB images in `colorSpace`
    /// (else the context's output space, else the image's own), gray8 for grey and
    /// scalar images.
    std::optional<Bitmap> createBitmap(const Image& image, const Rect& bounds,
                                       std::optional<ColorSpace> colorSpace = std::nullopt,
                                       std::string* error = nullptr) const;

    /// The image's whole extent as a baseline JPEG in `colorSpace` with its ICC
    /// profile, at the given quality (0...1).
    std::optional<foundation::Data> jpegRepresentation(const Image& image, const ColorSpace& colorSpace,
                                                       double quality = 0.9,
                                                       std::string* error = nullptr) const;

    const ContextOptions& options() const { return options_; }

private:
    ContextOptions options_;
};

} // namespace image
