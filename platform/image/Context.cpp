/*
 * Turns an image into pixels at three levels, each resting on the one before: render fills caller
 * memory, createBitmap gives render a buffer of its own, and jpegRepresentation encodes that
 * bitmap. Placing the pixels is left to the internal renderer, while this code picks the pixel
 * type and converts between types. Colour conversion comes last, in place on the destination. A
 * context holds just its options, and rendering does not change them.
 */
#include "platform/image/Context.h"

#include "platform/image/internal/ColorConversion.h"
#include "platform/image/internal/ImageStorage.h"
#include "platform/image/internal/JpegCodec.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace image {

namespace {

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

int cvTypeOf(PixelFormat f) {
    if (f == PixelFormat::bgra8) return CV_8UC4;
    if (f == PixelFormat::oneComponent8) return CV_8UC1;
    if (isFloat16(f)) return CV_16FC1;
    return CV_32FC1;
}

// Native pixels (CV_8UC4, CV_8UC1, CV_32FC1) to the destination's type.
void convertInto(const cv::Mat& native, cv::Mat& dst) {
    // `dst` wraps the caller's memory. OpenCV reuses an output matrix whose size and type already
    // match, so each branch must produce exactly dst's size and type; otherwise it would allocate
    // a new buffer and the caller's would stay unwritten.
    const int from = native.type(), to = dst.type();
    if (from == to) {
        native.copyTo(dst);
        return;
    }
    cv::Mat tmp;
    switch (to) {
    case CV_8UC4:
        if (from == CV_8UC1) {
            cv::cvtColor(native, dst, cv::COLOR_GRAY2BGRA);
        } else { // scalar values 0...1 as grey
            // The conversion rounds and saturates: 0.5 gives 128, and 1.2 gives 255 instead of
            // wrapping around.
            native.convertTo(tmp, CV_8U, 255.0);
            cv::cvtColor(tmp, dst, cv::COLOR_GRAY2BGRA);
        }
        return;
    case CV_8UC1:
        if (from == CV_8UC4)
            cv::cvtColor(native, dst, cv::COLOR_BGRA2GRAY);
        else
            native.convertTo(dst, CV_8U, 255.0);
        return;
    default: // float destinations
        if (from == CV_8UC4) {
            cv::cvtColor(native, tmp, cv::COLOR_BGRA2GRAY);
            tmp.convertTo(dst, to, 1.0 / 255.0);
        } else if (from == CV_8UC1) {
            native.convertTo(dst, to, 1.0 / 255.0);
        } else {
            native.convertTo(dst, to);
        }
        return;
    }
}

} // namespace

Context::Context(ContextOptions options) : options_(std::move(options)) {}

bool Context::render(const Image& image, const MutablePixelView& destination, const Rect& bounds,
                     const std::optional<ColorSpace>& colorSpace, std::string* error,
                     RowOrder rowOrder) const {
    if (!destination.isValid()) return fail(error, "invalid destination buffer");
    const Rect b = bounds;
    // Written as a negated test so that NaN sizes fail too. Sizes are compared after rounding, so
    // a width of 99.6 fits a destination 100 pixels wide.
    if (!(b.width > 0 && b.height > 0) || std::lround(b.width) != destination.width ||
        std::lround(b.height) != destination.height)
        return fail(error, "the bounds do not match the destination's size");
    const bool bottomUp = rowOrder == RowOrder::bottomUp;
    cv::Mat dst(destination.height, destination.width, cvTypeOf(destination.format), destination.data,
                destination.bytesPerRow);
    // An empty image has no storage, so it borrows the destination's type and needs no conversion.
    const int nativeType = image.storage() ? image.storage()->pixels.type() : dst.type();
    // Half floats take the longer way even when the types agree, which happens for an empty image,
    // since stored scalars are 32-bit floats.
    if (nativeType == dst.type() && dst.type() != CV_16FC1) {
        internal::renderNativeInto(image, b, bottomUp, dst);
    } else {
        cv::Mat native = internal::renderNative(image, b, bottomUp);
        convertInto(native, dst);
    }
    // Grey and scalar images carry no colour space and skip this. A failure here comes after
    // drawing, so the destination has been overwritten by then.
    if (dst.type() == CV_8UC4 && image.components() == Image::Components::rgb && colorSpace &&
        image.colorSpace())
        if (!internal::convertBGRA(dst, *image.colorSpace(), *colorSpace))
            return fail(error, "colour conversion failed");
    return true;
}

std::optional<Bitmap> Context::createBitmap(const Image& image, const Rect& bounds,
                                            std::optional<ColorSpace> colorSpace, std::string* error) const {
    const Rect b = bounds.integral();
    // The area is checked in double before the casts to int: whole sides with a product of at most
    // 1e9 each fit an int.
    if (b.isEmpty() || b.width * b.height > 1e9) {
        fail(error, "empty or oversized bounds");
        return std::nullopt;
    }
    const bool rgb = image.components() == Image::Components::rgb;
    const int w = static_cast<int>(b.width), h = static_cast<int>(b.height);
    const PixelFormat format = rgb ? PixelFormat::bgra8 : PixelFormat::oneComponent8;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * bytesPerPixel(format));
    MutablePixelView view{w, h, static_cast<std::size_t>(w) * bytesPerPixel(format), pixels.data(), format};
    std::optional<ColorSpace> space = colorSpace ? colorSpace : options_.outputColorSpace;
    if (!space && rgb) space = image.colorSpace();
    if (!render(image, view, b, space, error)) return std::nullopt;
    // The bitmap must copy, as `pixels` is freed on return.
    return Bitmap::copying(view.view(), rgb ? BitmapLayout::bgrx8 : BitmapLayout::gray8, space, error);
}

std::optional<foundation::Data> Context::jpegRepresentation(const Image& image, const ColorSpace& colorSpace,
                                                            double quality, std::string* error) const {
    auto bitmap = createBitmap(image, image.extent(), colorSpace, error);
    if (!bitmap) return std::nullopt;
    internal::JpegEncodeOptions options;
    options.quality = quality;
    // The options hold just the profile's address, so `bitmap` has to live until encodeJpeg
    // returns.
    if (bitmap->colorSpace()) options.iccProfile = &bitmap->colorSpace()->iccProfile();
    return internal::encodeJpeg(bitmap->view(), options, error);
}

} // namespace image
