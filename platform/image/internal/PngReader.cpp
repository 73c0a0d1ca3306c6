// PNG files through libpng: size, colour model and depth from the header, the
// pixels as opaque 8-bit BGRx or grey, and 16-bit grey samples kept as they
// are for images that hold measurements (depth maps in millimetres). PNG
// stores no orientation; the size is checked against the pixel limit before
// any row is decoded, since a few dozen bytes can ask for gigabytes.

#include "platform/image/ImageProperties.h"
#include "platform/image/internal/ImageReader.h"
#include "platform/image/TypeIdentifiers.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace image::internal {

namespace {

// A reader is handed out only after its header has been read once; later questions are answered
// from that stored header. Each decode starts libpng afresh on the same bytes, so no decoder state
// survives between calls. Header and pixel reads share one routine, which touches pixels only when
// it is given row pointers. Errors leave libpng through a fixed text buffer and a jump back into
// that routine, which returns false; the method that called it then builds the error string.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// What libpng's callbacks share. Only trivially destructible members: libpng
// leaves a failed read by longjmp.
struct PngInput {
    const std::uint8_t* data;
    std::size_t size;
    // Next byte to hand out; it never passes `size`, so `size - offset` cannot wrap.
    std::size_t offset;
    char message[160];
};

// Must not return, because libpng expects an error handler to jump away. The text is copied out
// first, cut to 159 characters and a terminator, so it outlasts the read struct.
void pngError(png_structp png, png_const_charp message) {
    auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(in->message, sizeof in->message, "%s", message ? message : "damaged");
    png_longjmp(png, 1);
}

// An empty handler in place of libpng's default one, which prints to stderr.
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    // Compared by subtraction, so a huge length cannot overflow a sum. With size 100 and offset
    // 90, a request for 12 fails. png_error does not return, so the copy runs only when enough
    // bytes remain.
    if (length > in->size - in->offset) png_error(png, "the file ends early");
    std::memcpy(out, in->data + in->offset, length);
    in->offset += length;
}

struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    bool transparency = false;
};

// The layout of the output rows. decodeAs() must allocate the matrix type that matches, or libpng
// would write past the end of a row.
enum class Samples { bgrx8, gray8, gray16 };

// Reads the header and, when `rows` is given, every row in the form asked
// for. Nothing with a destructor lives here, so a longjmp out leaks nothing.
bool readPng(PngInput& in, PngHeader& header, Samples samples, png_bytep* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // An error in any later libpng call lands here. `png` and `info` are not changed after this
    // point, so their values are still defined after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &in, pngRead);
    // The header's limits are checked by the caller; libpng's own stay on.
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.colorType = png_get_color_type(png, info);
    header.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (rows) {
        const int type = header.colorType;
        if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        // Grey below 8 bits is packed several pixels to a byte. This gives each its own byte and
        // stretches the range: a 4-bit 5 becomes 85.
        if ((type & PNG_COLOR_MASK_COLOR) == 0 && header.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
        if (samples == Samples::gray16) {
            // PNG stores the high byte first: 01 F4 becomes F4 01, which a little-endian machine
            // reads as 500.
            png_set_swap(png); // to the machine's order
        } else {
            // Scales over the full range instead of dropping the low byte: 0x00FF becomes 1, not
            // 0. Other depths are unaffected.
            png_set_scale_16(png);
        }
        if (samples == Samples::bgrx8) {
            if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
            png_set_bgr(png);
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        }
        png_set_interlace_handling(png);
        // Fixes the transforms, so all of them must be requested before this call.
        png_read_update_info(png, info);
        png_read_image(png, rows);
        // Reads on to the end chunk, so a file cut off after its last row still fails.
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Call open() before anything else: until then `header_` is all zeros, which isGray() would take
// for a grey image.
class PngReader final : public ImageReader {
public:
    PngReader(std::shared_ptr<const foundation::Data> data, const SourceOptions& options)
        : data_(std::move(data)), options_(options) {}

    bool open(std::string* error) {
        PngInput in = input();
        // Without rows no transform is set up, so the sample form passed here has no effect.
        if (!readPng(in, header_, Samples::bgrx8, nullptr))
            return fail(error, std::string("not a readable PNG image (") + in.message + ")");
        return true;
    }

    const std::string& type() const override { return type_; }
    std::size_t count() const override { return 1; }
    std::size_t fileSize() const override { return data_->size(); }

    std::optional<foundation::Dictionary> properties(std::size_t, std::string*) const override {
        foundation::Dictionary p;
        p[kCGImagePropertyPixelWidth] = foundation::Value(static_cast<long long>(header_.width));
        p[kCGImagePropertyPixelHeight] = foundation::Value(static_cast<long long>(header_.height));
        p[kCGImagePropertyColorModel] = foundation::Value(isGray() ? "Gray" : "RGB");
        // Depths 1, 2 and 4 are reported as 8, the depth they decode to. A 16-bit file reports 16,
        // although decode() reduces it to 8.
        p[kCGImagePropertyDepth] = foundation::Value(header_.bitDepth == 16 ? 16 : 8);
        p[kCGImagePropertyHasAlpha] =
            foundation::Value((header_.colorType & PNG_COLOR_MASK_ALPHA) != 0 || header_.transparency);
        return p;
    }

    std::optional<cv::Mat> decode(std::size_t, int, cv::MatAllocator* allocator,
                                  std::string* error) const override {
        return decodeAs(isGray() ? Samples::gray8 : Samples::bgrx8, allocator, error);
    }

    std::optional<cv::Mat> decodeSamples(std::size_t, std::string* error) const override {
        // Palette images are refused too, even if every entry is grey.
        if (!isGray()) {
            fail(error, "not a grey image");
            return std::nullopt;
        }
        return decodeAs(header_.bitDepth == 16 ? Samples::gray16 : Samples::gray8, nullptr, error);
    }

    std::optional<ColorSpace> colorSpace(std::size_t) const override {
        if (isGray()) return std::nullopt;
        return ColorSpace::sRGB();
    }
    Orientation orientation(std::size_t) const override { return Orientation::up; }

private:
    PngInput input() const {
        PngInput in{data_->data(), data_->size(), 0, {}};
        // Preset, so that a failure without a libpng message, such as a null read struct, still
        // has text to show.
        std::strcpy(in.message, "damaged");
        return in;
    }
    // Tests the colour bit alone: grey with alpha counts as grey, a palette as colour.
    bool isGray() const { return (header_.colorType & PNG_COLOR_MASK_COLOR) == 0; }

    std::optional<cv::Mat> decodeAs(Samples samples, cv::MatAllocator* allocator, std::string* error) const {
        // Widened before multiplying: 65536 × 65536 would wrap to 0 in 32 bits.
        const std::uint64_t pixels = std::uint64_t(header_.width) * header_.height;
        if (pixels > options_.maxPixelCount) {
            fail(error, "image too large to decode (" + std::to_string(header_.width) + " × " +
                            std::to_string(header_.height) + ")");
            return std::nullopt;
        }
        const int type = samples == Samples::bgrx8 ? CV_8UC4 : samples == Samples::gray8 ? CV_8UC1 : CV_16UC1;
        cv::Mat out;
        // Must be set before create(), which allocates through it; null means OpenCV's default.
        out.allocator = allocator;
        out.create(static_cast<int>(header_.height), static_cast<int>(header_.width), type);
        // libpng writes straight into the matrix through these pointers, whatever its row stride.
        // The vector and the matrix live here, outside readPng(), so a longjmp cannot skip their
        // destructors.
        std::vector<png_bytep> rows(header_.height);
        for (std::uint32_t y = 0; y < header_.height; ++y)
            rows[y] = out.ptr(static_cast<int>(y));
        PngInput in = input();
        PngHeader header;
        if (!readPng(in, header, samples, rows.data())) {
            fail(error, std::string("cannot decode the PNG image (") + in.message + ")");
            return std::nullopt;
        }
        return out;
    }

    std::shared_ptr<const foundation::Data> data_;
    SourceOptions options_;
    std::string type_ = kUTTypePNG;
    PngHeader header_;
};

} // namespace

// Only the header is proven here; damage in the pixel data first shows when decoding.
std::unique_ptr<ImageReader> makePngReader(std::shared_ptr<const foundation::Data> data,
                                           const SourceOptions& options, std::string* error) {
    auto reader = std::make_unique<PngReader>(std::move(data), options);
    if (!reader->open(error)) return nullptr;
    return reader;
}

} // namespace image::internal
