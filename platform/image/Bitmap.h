#pragma once
// An immutable 8-bit bitmap: what renders produce, what destinations write
// and what thumbnails are. It holds its own copy of the pixels or, to spare a
// full-size photo a second copy, memory it was handed together with its owner.

#include "platform/image/ColorSpace.h"
#include "platform/image/PixelView.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace image {

enum class BitmapLayout {
    /// 32 bits per pixel, little-endian words of (ignored, R, G, B): bytes B, G, R, x.
    /// The layout of a BGRA pixel buffer read without alpha (bitmap info 8198).
    bgrx8 = 8198,
    /// 32 bits per pixel, little-endian premultiplied (A, R, G, B): bytes B, G, R, A (bitmap info 8194).
    bgra8PremultipliedFirst = 8194,
    /// One 8-bit grey value per pixel (bitmap info 0 with one component).
    gray8 = 0,
};

/// The rows of a bitmap still being drawn, top row first. Callable from any thread.
class RowsArriving {
public:
    virtual ~RowsArriving() = default;
    /// Returns once rows [0, rows) are drawn. False when the drawing stopped
    /// short: the rest never comes.
    virtual bool waitForRows(int rows) const = 0;
};

class Bitmap {
public:
    /// Copies the pixels. The view's format must match the layout (bgra8 for the
    /// 32-bit layouts, oneComponent8 for gray8). Colour spaces describe RGB
    /// bitmaps only; a grey bitmap has none.
    static std::optional<Bitmap> copying(const PixelView& pixels, BitmapLayout layout,
                                         std::optional<ColorSpace> colorSpace, std::string* error = nullptr);
    /// Takes the pixels as they are, without copying: `owner` keeps them alive
    /// (and must leave them unchanged) for as long as any copy of the bitmap
    /// exists. Rows keep the view's stride. Same checks as copying.
    static std::optional<Bitmap> adopting(const PixelView& pixels, std::shared_ptr<const void> owner,
                                          BitmapLayout layout, std::optional<ColorSpace> colorSpace,
                                          std::string* error = nullptr);
    /// As adopting, over pixels still being drawn: whoever reads them through
    /// view() or data() waits for the whole; a reader that can start at the
    /// top (an encoder) takes viewAsDrawn() and waits row by row.
    static std::optional<Bitmap> adoptingAsDrawn(const PixelView& pixels, std::shared_ptr<const void> owner,
                                                 std::shared_ptr<const RowsArriving> rows,
                                                 BitmapLayout layout, std::optional<ColorSpace> colorSpace,
                                                 std::string* error = nullptr);
    /// The bitmap-info form: 8198 and 8194 for 32-bit pixels, 0 for 8-bit grey.
    static std::optional<BitmapLayout> layoutFromBitmapInfo(std::uint32_t bitmapInfo, int bitsPerPixel);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    BitmapLayout layout() const { return layout_; }
    int bitsPerPixel() const { return layout_ == BitmapLayout::gray8 ? 8 : 32; }
    const std::optional<ColorSpace>& colorSpace() const { return colorSpace_; }
    /// The pixels, once all are drawn.
    const std::uint8_t* data() const;
    PixelView view() const;
    /// The pixels at once and what to wait on before reading each row (none
    /// when all are there).
    PixelView viewAsDrawn(const RowsArriving** rows) const;

private:
    Bitmap() = default;
    static std::optional<Bitmap> describing(const PixelView& pixels, BitmapLayout layout,
                                            std::optional<ColorSpace> colorSpace, std::string* error);
    int width_ = 0;
    int height_ = 0;
    std::size_t bytesPerRow_ = 0;
    BitmapLayout layout_ = BitmapLayout::bgrx8;
    std::optional<ColorSpace> colorSpace_;
    const std::uint8_t* data_ = nullptr;
    std::shared_ptr<const void> owner_; ///< keeps data_ alive
    std::shared_ptr<const RowsArriving> arriving_;
};

} // namespace image
