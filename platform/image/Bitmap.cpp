/*
 * Builds bitmaps over 8-bit pixels, either copied into tight rows or borrowed together with an
 * owner. The factories go through describing(), which checks the format and fills in all but the
 * pixel pointer and its owner; copying() and adopting() then set those. adoptingAsDrawn() adds an
 * object to wait on, which data() and view() do before they return, while viewAsDrawn() hands it
 * to the caller.
 */
#include "platform/image/Bitmap.h"

#include <cstring>

namespace image {

std::optional<Bitmap> Bitmap::describing(const PixelView& pixels, BitmapLayout layout,
                                         std::optional<ColorSpace> colorSpace, std::string* error) {
    const PixelFormat expected =
        layout == BitmapLayout::gray8 ? PixelFormat::oneComponent8 : PixelFormat::bgra8;
    if (!pixels.isValid() || pixels.format != expected) {
        if (error) *error = "bitmap pixels do not match the layout";
        return std::nullopt;
    }
    Bitmap b;
    b.width_ = pixels.width;
    b.height_ = pixels.height;
    b.layout_ = layout;
    // The tight stride: 100 BGRA pixels give 400 bytes however long the view's rows are. copying()
    // keeps it, adopting() puts the view's own stride in its place.
    b.bytesPerRow_ = static_cast<std::size_t>(pixels.width) * bytesPerPixel(expected);
    b.colorSpace_ = layout == BitmapLayout::gray8 ? std::nullopt : std::move(colorSpace);
    // A 32-bit bitmap always ends up with a colour space, sRGB when none was given.
    if (layout != BitmapLayout::gray8 && !b.colorSpace_) b.colorSpace_ = ColorSpace::sRGB();
    return b;
}

std::optional<Bitmap> Bitmap::copying(const PixelView& pixels, BitmapLayout layout,
                                      std::optional<ColorSpace> colorSpace, std::string* error) {
    auto b = describing(pixels, layout, std::move(colorSpace), error);
    if (!b) return std::nullopt;
    // Every byte is written below: no zero-fill first.
    std::shared_ptr<std::uint8_t[]> bytes(
        new std::uint8_t[b->bytesPerRow_ * static_cast<std::size_t>(b->height_)]);
    // Equal strides mean no row padding, so one copy covers the picture. A source with 100 BGRA
    // pixels in 448-byte rows takes the loop, which drops the last 48 bytes of each row.
    if (pixels.bytesPerRow == b->bytesPerRow_) {
        std::memcpy(bytes.get(), pixels.data, b->bytesPerRow_ * static_cast<std::size_t>(b->height_));
    } else {
        for (int r = 0; r < b->height_; ++r)
            std::memcpy(bytes.get() + b->bytesPerRow_ * r, pixels.data + pixels.bytesPerRow * r,
                        b->bytesPerRow_);
    }
    // Must come before the move, which leaves bytes empty.
    b->data_ = bytes.get();
    b->owner_ = std::move(bytes);
    return b;
}

std::optional<Bitmap> Bitmap::adopting(const PixelView& pixels, std::shared_ptr<const void> owner,
                                       BitmapLayout layout, std::optional<ColorSpace> colorSpace,
                                       std::string* error) {
    // data_ is a bare pointer, so only the owner can keep the pixels alive.
    if (!owner) {
        if (error) *error = "adopted bitmap pixels need an owner";
        return std::nullopt;
    }
    auto b = describing(pixels, layout, std::move(colorSpace), error);
    if (!b) return std::nullopt;
    b->bytesPerRow_ = pixels.bytesPerRow;
    b->data_ = pixels.data;
    b->owner_ = std::move(owner);
    return b;
}

std::optional<Bitmap> Bitmap::adoptingAsDrawn(const PixelView& pixels, std::shared_ptr<const void> owner,
                                              std::shared_ptr<const RowsArriving> rows, BitmapLayout layout,
                                              std::optional<ColorSpace> colorSpace, std::string* error) {
    auto b = adopting(pixels, std::move(owner), layout, std::move(colorSpace), error);
    if (b) b->arriving_ = std::move(rows);
    return b;
}

std::optional<BitmapLayout> Bitmap::layoutFromBitmapInfo(std::uint32_t bitmapInfo, int bitsPerPixel) {
    if (bitsPerPixel == 32 && bitmapInfo == 8198) return BitmapLayout::bgrx8;
    if (bitsPerPixel == 32 && bitmapInfo == 8194) return BitmapLayout::bgra8PremultipliedFirst;
    if (bitsPerPixel == 8 && bitmapInfo == 0) return BitmapLayout::gray8;
    return std::nullopt;
}

const std::uint8_t* Bitmap::data() const {
    // Blocks until the last row is drawn or the drawing stops short; the pointer comes back either
    // way.
    if (arriving_) arriving_->waitForRows(height_);
    return data_;
}

PixelView Bitmap::view() const {
    if (arriving_) arriving_->waitForRows(height_);
    return viewAsDrawn(nullptr);
}

PixelView Bitmap::viewAsDrawn(const RowsArriving** rows) const {
    // A borrowed pointer: it lasts only while some copy of the bitmap holds arriving_.
    if (rows) *rows = arriving_.get();
    return {width_,
            height_,
            bytesPerRow_,
            data_,
            layout_ == BitmapLayout::gray8 ? PixelFormat::oneComponent8 : PixelFormat::bgra8,
            nullptr,
            0};
}

} // namespace image
