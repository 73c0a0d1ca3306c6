/*
 * Makes images from raw pixels and records the geometry asked of them. The factories copy or
 * convert their input into shared constant storage of one of three kinds: 8-bit BGRA, 8-bit grey
 * or 32-bit float. Most operations then copy the Image value and change its transform, which leads
 * from stored pixels to image space, or its extent, which says what part of image space is
 * covered. lanczosScaled instead renders what has been recorded so far and starts again from new
 * storage.
 */
#include "platform/image/Image.h"

#include "platform/image/Bitmap.h"
#include "platform/image/internal/ImageStorage.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

namespace image {

namespace {

// colorSpace() returns a reference, so an image without storage needs an empty value that outlives
// the call.
const std::optional<ColorSpace> kNoColorSpace;

// Adding 0.5 before the cast rounds to nearest: 99.6 becomes 100.1 and is cut to 100. At the upper
// limit 255 becomes 255.5, which still cuts to 255.
std::uint8_t clampByte(double v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5));
}

// BT.601 Y'CbCr 4:2:0 (bi-planar) to BGRA.
cv::Mat convertYCbCr(const PixelView& p) {
    const bool full = p.format == PixelFormat::ycbcr420BiPlanarFullRange;
    cv::Mat out(p.height, p.width, CV_8UC4);
    // Video range keeps luma in 16...235 and chroma in 16...240, so both are stretched to full
    // range: luma 235 gives (235 - 16) · 255 / 219 = 255. Full range needs no stretching.
    const double ys = full ? 1.0 : 255.0 / 219.0, yo = full ? 0 : 16;
    const double cs = full ? 1.0 : 255.0 / 224.0;
    cv::parallel_for_(cv::Range(0, p.height), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const std::uint8_t* y = p.data + static_cast<std::size_t>(r) * p.bytesPerRow;
            // One Cb, Cr pair serves a block of two by two pixels, without interpolation. Rows 4
            // and 5 both read chroma row 2, and columns 4 and 5 both read bytes 4 and 5 of it.
            const std::uint8_t* c = p.plane1 + static_cast<std::size_t>(r / 2) * p.plane1BytesPerRow;
            std::uint8_t* o = out.ptr<std::uint8_t>(r);
            for (int x = 0; x < p.width; ++x) {
                const double Y = (y[x] - yo) * ys;
                const double Cb = (c[(x / 2) * 2] - 128.0) * cs, Cr = (c[(x / 2) * 2 + 1] - 128.0) * cs;
                o[4 * x + 0] = clampByte(Y + 1.772 * Cb);
                o[4 * x + 1] = clampByte(Y - 0.344136 * Cb - 0.714136 * Cr);
                o[4 * x + 2] = clampByte(Y + 1.402 * Cr);
                o[4 * x + 3] = 255;
            }
        }
    });
    return out;
}

bool nearly(double a, double b) {
    return std::fabs(a - b) < 1e-6;
}

// The transform that turns a rectangle of stored pixels upright (see
// Orientation.h), mapping it onto a rectangle with the same origin.
AffineTransform orientationTransform(Orientation o, const Rect& r) {
    // a to d turn or mirror about the origin, which can push the rectangle to negative
    // coordinates; ox and oy bring its lower-left corner back to zero. For `right` with w = 4 and
    // h = 3, the lower-right corner (4, 0) goes to (0, 0) and the upper-left corner (0, 3) to (3,
    // 4), filling a 3 by 4 rectangle.
    double a = 1, b = 0, c = 0, d = 1, ox = 0, oy = 0;
    const double w = r.width, h = r.height;
    switch (o) {
    case Orientation::up:
        break;
    case Orientation::upMirrored:
        a = -1, ox = w;
        break;
    case Orientation::down:
        a = -1, d = -1, ox = w, oy = h;
        break;
    case Orientation::downMirrored:
        d = -1, oy = h;
        break;
    case Orientation::leftMirrored: // transpose: (x, y) -> (h - y, w - x)
        a = 0, b = -1, c = -1, d = 0, ox = h, oy = w;
        break;
    case Orientation::right: // 90° clockwise: (x, y) -> (y, w - x)
        a = 0, b = -1, c = 1, d = 0, ox = 0, oy = w;
        break;
    case Orientation::rightMirrored: // transverse: (x, y) -> (y, x)
        a = 0, b = 1, c = 1, d = 0;
        break;
    case Orientation::left: // 90° counter-clockwise: (x, y) -> (h - y, x)
        a = 0, b = 1, c = -1, d = 0, ox = h, oy = 0;
        break;
    }
    const AffineTransform m{a, b, c, d, ox, oy};
    // The matrix above assumes a rectangle at the origin, so r is moved there first and back
    // afterwards. With r at (10, 20) and w = 4, `right` takes the corner (10, 20) through (0, 0)
    // and (0, 4) to (10, 24).
    return AffineTransform::translation(-r.x, -r.y)
        .concatenating(m)
        .concatenating(AffineTransform::translation(r.x, r.y));
}

} // namespace

// Image's friend, through which makeImage reaches the private fields.
struct ImageAccess {
    static Image make(std::shared_ptr<const ImageStorage> storage) {
        Image img;
        // The size must be read before the next line moves `storage` away.
        img.extent_ = Rect{0, 0, double(storage->pixels.cols), double(storage->pixels.rows)};
        img.storage_ = std::move(storage);
        return img;
    }
};

namespace internal {

Image makeImage(cv::Mat pixels, Image::Components components, std::optional<ColorSpace> colorSpace) {
    auto storage = std::make_shared<ImageStorage>();
    storage->pixels = std::move(pixels);
    storage->components = components;
    // A space passed along with grey or scalar pixels is dropped, which keeps the promise of
    // Image::colorSpace().
    storage->colorSpace = components == Image::Components::rgb ? std::move(colorSpace) : std::nullopt;
    return ImageAccess::make(std::move(storage));
}

} // namespace internal

Image::Image() = default;

std::optional<Image> Image::fromPixels(const PixelView& pixels, std::optional<ColorSpace> colorSpace,
                                       std::string* error) {
    if (!pixels.isValid()) {
        if (error) *error = "invalid pixel buffer (size, row length or memory)";
        return std::nullopt;
    }
    // The matrix headers here borrow the caller's memory. The const_cast is needed because cv::Mat
    // takes a mutable pointer, but the pixels are just read: each case clones or converts them, so
    // the image does not depend on the buffer afterwards.
    const cv::Mat src(pixels.height, pixels.width, CV_8UC1, const_cast<std::uint8_t*>(pixels.data),
                      pixels.bytesPerRow);
    switch (pixels.format) {
    case PixelFormat::bgra8: {
        cv::Mat m(pixels.height, pixels.width, CV_8UC4, const_cast<std::uint8_t*>(pixels.data),
                  pixels.bytesPerRow);
        return internal::makeImage(m.clone(), Components::rgb, colorSpace.value_or(ColorSpace::sRGB()));
    }
    case PixelFormat::ycbcr420BiPlanarVideoRange:
    case PixelFormat::ycbcr420BiPlanarFullRange:
        return internal::makeImage(convertYCbCr(pixels), Components::rgb,
                                   colorSpace.value_or(ColorSpace::sRGB()));
    case PixelFormat::oneComponent8:
        return internal::makeImage(src.clone(), Components::gray, std::nullopt);
    case PixelFormat::disparity16:
    case PixelFormat::depth16: {
        cv::Mat m(pixels.height, pixels.width, CV_16FC1, const_cast<std::uint8_t*>(pixels.data),
                  pixels.bytesPerRow);
        cv::Mat f;
        // Half floats are widened, so scalar storage has a single type; the values keep their
        // unit.
        m.convertTo(f, CV_32F);
        return internal::makeImage(std::move(f), Components::scalar, std::nullopt);
    }
    case PixelFormat::disparity32:
    case PixelFormat::depth32: {
        cv::Mat m(pixels.height, pixels.width, CV_32FC1, const_cast<std::uint8_t*>(pixels.data),
                  pixels.bytesPerRow);
        return internal::makeImage(m.clone(), Components::scalar, std::nullopt);
    }
    }
    if (error) *error = "unsupported pixel format";
    return std::nullopt;
}

Image Image::fromBitmap(const Bitmap& bitmap) {
    const PixelView v = bitmap.view();
    if (bitmap.layout() == BitmapLayout::gray8) {
        cv::Mat m(v.height, v.width, CV_8UC1, const_cast<std::uint8_t*>(v.data), v.bytesPerRow);
        return internal::makeImage(m.clone(), Components::gray, std::nullopt);
    }
    cv::Mat m(v.height, v.width, CV_8UC4, const_cast<std::uint8_t*>(v.data), v.bytesPerRow);
    // The clone has to come before the loop below, which would otherwise write into the bitmap's
    // own pixels.
    cv::Mat copy = m.clone();
    if (bitmap.layout() == BitmapLayout::bgrx8) {
        // The fourth byte is padding in this layout: make it opaque.
        cv::parallel_for_(cv::Range(0, copy.rows), [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                std::uint8_t* p = copy.ptr<std::uint8_t>(r);
                for (int x = 0; x < copy.cols; ++x)
                    p[4 * x + 3] = 255;
            }
        });
    }
    return internal::makeImage(std::move(copy), Components::rgb,
                               bitmap.colorSpace().value_or(ColorSpace::sRGB()));
}

Image::Components Image::components() const {
    return storage_ ? storage_->components : Components::rgb;
}

const std::optional<ColorSpace>& Image::colorSpace() const {
    return storage_ ? storage_->colorSpace : kNoColorSpace;
}

Image Image::oriented(Orientation orientation) const {
    return transformed(orientationTransform(orientation, extent_));
}

Image Image::transformed(const AffineTransform& t) const {
    Image r = *this;
    // A transform that flattens the image, such as scaled(0, 1), has no inverse. It is ignored and
    // the image comes back unchanged, not empty.
    if (!storage_ || std::fabs(t.determinant()) < 1e-12) return r;
    // `t` works in image space, so it goes after the transform recorded so far. The extent is
    // already in image space and takes `t` alone.
    r.transform_ = transform_.concatenating(t);
    r.extent_ = t.apply(extent_);
    // Snap values that are whole numbers up to rounding noise.
    for (double* v : {&r.extent_.x, &r.extent_.y, &r.extent_.width, &r.extent_.height})
        if (nearly(*v, std::round(*v))) *v = std::round(*v);
    return r;
}

Image Image::cropped(const Rect& rect) const {
    Image r = *this;
    // Neither the stored pixels nor the transform change, so a crop frees no memory. Further crops
    // can only narrow the extent.
    r.extent_ = extent_.intersection(rect);
    return r;
}

Image Image::lanczosScaled(double scale, double aspectRatio) const {
    // The negated comparisons also catch NaN. Unusable factors return the image as it is.
    if (isEmpty() || !(scale > 0) || !(aspectRatio > 0) || !std::isfinite(scale) ||
        !std::isfinite(aspectRatio))
        return *this;
    const Rect bounds = extent_.integral();
    // This bakes the transforms and crops so far into pixels, so the result starts with a fresh
    // transform.
    cv::Mat native = internal::renderNative(*this, bounds, false);
    const double sx = scale * aspectRatio, sy = scale;
    // Sizes are rounded but never fall to zero: 3 pixels at 0.1 give 0.3, which rounds to 0 and is
    // raised to 1.
    const int w = std::max(1, static_cast<int>(std::lround(bounds.width * sx)));
    const int h = std::max(1, static_cast<int>(std::lround(bounds.height * sy)));
    cv::Mat scaledPixels;
    cv::resize(native, scaledPixels, cv::Size(w, h), 0, 0, cv::INTER_LANCZOS4);
    Image r = internal::makeImage(std::move(scaledPixels), components(), colorSpace());
    // makeImage puts the new pixels at (0, 0), so the scaled origin is restored here: an origin of
    // x = 10 at half size becomes 5.
    r = r.translated(bounds.x * sx, bounds.y * sy);
    // New storage comes with empty properties, unlike the operations that begin with a copy of
    // *this.
    r.properties_ = properties_;
    return r;
}

// Replaces the whole dictionary; nothing is merged with the old one.
Image Image::settingProperties(foundation::Dictionary properties) const {
    Image r = *this;
    r.properties_ = std::move(properties);
    return r;
}

} // namespace image
