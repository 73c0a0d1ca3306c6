#pragma once
// An image value: pixels with an extent in image space (y up, see Geometry.h)
// and the transforms applied to them. Operations return new images and share
// the pixels; crops, orientations, mirrors and translations cost nothing until
// a Context renders the image. Lanczos scaling is done at once.

#include "platform/foundation/PropertyList.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Geometry.h"
#include "platform/image/Orientation.h"
#include "platform/image/PixelView.h"

#include <memory>
#include <optional>
#include <string>

namespace image {

class Bitmap;
struct ImageStorage;

class Image {
public:
    /// What one pixel holds.
    enum class Components {
        rgb,    ///< colour (alpha kept when rendering into BGRA)
        gray,   ///< one 8-bit value (matte); renders as 0...1
        scalar, ///< one float (disparity or depth, in its own unit)
    };

    /// An empty image (empty extent); renders nothing.
    Image();

    /// Copies the pixels. bgra8 and the Y'CbCr formats make an RGB image in
    /// `colorSpace` (sRGB when not given); oneComponent8 a grey image; the 16- and
    /// 32-bit float formats a scalar image. The extent is (0, 0, width, height).
    static std::optional<Image> fromPixels(const PixelView& pixels,
                                           std::optional<ColorSpace> colorSpace = std::nullopt,
                                           std::string* error = nullptr);
    static Image fromBitmap(const Bitmap& bitmap);

    Rect extent() const { return extent_; }
    bool isEmpty() const { return storage_ == nullptr || extent_.isEmpty(); }
    Components components() const;
    /// The colour space of RGB pixels; nothing for grey and scalar images.
    const std::optional<ColorSpace>& colorSpace() const;

    /// Turned upright from stored pixels of the given orientation. The result's
    /// extent starts at the same origin as this image's extent.
    Image oriented(Orientation orientation) const;
    /// Any affine transform (axis-aligned ones render exactly, others with
    /// bilinear sampling). The extent is the transformed extent's bounding box.
    Image transformed(const AffineTransform& transform) const;
    Image translated(double dx, double dy) const { return transformed(AffineTransform::translation(dx, dy)); }
    Image scaled(double sx, double sy) const { return transformed(AffineTransform::scale(sx, sy)); }
    /// Limits the extent to `rect`; the origin is not moved back to zero.
    Image cropped(const Rect& rect) const;
    /// Resampled with a Lanczos kernel by `scale` vertically and scale × aspectRatio
    /// horizontally; the extent's origin is scaled alike.
    Image lanczosScaled(double scale, double aspectRatio = 1.0) const;

    /// The metadata dictionary carried along with the image.
    const foundation::Dictionary& properties() const { return properties_; }
    Image settingProperties(foundation::Dictionary properties) const;

    // For the renderer.
    const std::shared_ptr<const ImageStorage>& storage() const { return storage_; }
    /// Maps the stored pixels' own space (0...width, 0...height, y up) to image space.
    const AffineTransform& transform() const { return transform_; }

private:
    friend struct ImageAccess;
    std::shared_ptr<const ImageStorage> storage_;
    AffineTransform transform_;
    Rect extent_;
    foundation::Dictionary properties_;
};

} // namespace image
