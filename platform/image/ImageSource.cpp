/*
 * Turns the bytes of an image file into bitmaps, thumbnails, grey samples, properties and
 * auxiliary images. Creation picks one reader by the format found in the bytes, and the source
 * owns it from then on; later calls check the index and pass the work to that reader. Pixel
 * decoding runs inside guarded, so running out of memory or an OpenCV error gives an empty result
 * with a reason. Decoded pixels may then be cropped or resized, then turned, before toBitmap wraps
 * them. The calls that return an Image build on the bitmap and auxiliary data calls and rely on
 * their index checks.
 */
#include "platform/image/ImageSource.h"

#include "platform/foundation/SafeFile.h"
#include "platform/image/ImageHeader.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/internal/ImageReader.h"
#include "platform/image/internal/ImageStorage.h"
#include "platform/image/PixelBufferPool.h"
#include "platform/image/TypeIdentifiers.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <new>

namespace image {

namespace {

// The reason is stored only when the caller asked for one. The callers here ignore the false and
// return their own empty value.
bool fail(std::string* error, std::string m) {
    if (error) *error = std::move(m);
    return false;
}

/// `read()`, or nothing with the reason when reading the file's contents
/// runs out of memory or meets a picture OpenCV refuses: a hostile file ends
/// as an error, not as the end of the program.
template <class Read> auto guarded(std::string* error, Read&& read) -> decltype(read()) {
    // Only these two kinds of exception are caught; others pass through. A read that fails without
    // throwing has its empty result returned unchanged, along with whatever reason it stored.
    try {
        return read();
    } catch (const std::bad_alloc&) {
        fail(error, "the image needs more memory than there is");
    } catch (const cv::Exception& e) {
        fail(error, std::string("the image cannot be decoded: ") + e.what());
    }
    // Gives a null pointer or an empty optional, so read must return a type whose default value
    // means failure.
    return {};
}

// The allocator is set before the OpenCV call because that call allocates the output. The four
// cases that transpose or rotate swap the sides: 600 × 450 becomes 450 × 600.
cv::Mat orient(const cv::Mat& m, Orientation o, cv::MatAllocator* allocator = nullptr) {
    cv::Mat out;
    out.allocator = allocator;
    switch (o) {
    case Orientation::up:
        // The result shares its pixels with m, and the allocator goes unused.
        return m;
    case Orientation::upMirrored:
        cv::flip(m, out, 1);
        break;
    case Orientation::down:
        cv::flip(m, out, -1);
        break;
    case Orientation::downMirrored:
        cv::flip(m, out, 0);
        break;
    case Orientation::leftMirrored:
        cv::transpose(m, out);
        break;
    case Orientation::right:
        cv::rotate(m, out, cv::ROTATE_90_CLOCKWISE);
        break;
    case Orientation::rightMirrored:
        // Transposing leaves the top left pixel in place and flipping both axes then sends it to
        // the bottom right, which together mirrors the picture across its other diagonal.
        cv::transpose(m, out);
        cv::flip(out, out, -1);
        break;
    case Orientation::left:
        cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    }
    return out;
}

// The decoded pixels are nobody else's: the bitmap takes them as they are
// rather than copying a page-sized buffer once more.
std::optional<Bitmap> toBitmap(const cv::Mat& m, const std::optional<ColorSpace>& space, std::string* error) {
    // Whatever is not CV_8UC1 is described as four bytes per pixel, so callers must pass one of
    // these two layouts. The row step is taken from the matrix because a cropped thumbnail keeps
    // the stride of the picture it was cut from.
    const bool gray = m.type() == CV_8UC1;
    const PixelView v{
        m.cols,  m.rows, m.step[0], m.data, gray ? PixelFormat::oneComponent8 : PixelFormat::bgra8,
        nullptr, 0};
    // The shared Mat is another header on the same pixels; its reference count keeps them alive
    // for as long as it is held. Grey bitmaps are given no colour space.
    return Bitmap::adopting(v, std::make_shared<const cv::Mat>(m),
                            gray ? BitmapLayout::gray8 : BitmapLayout::bgrx8, gray ? std::nullopt : space,
                            error);
}

} // namespace

std::optional<Metadata> ImageReader::metadata(std::size_t, std::string* error) const {
    fail(error, "the image has no XMP metadata");
    return std::nullopt;
}

std::optional<AuxiliaryDataInfo> ImageReader::auxiliary(std::size_t, AuxiliaryDataType,
                                                        std::string* error) const {
    fail(error, "the image keeps no auxiliary images");
    return std::nullopt;
}

// Passes on a full-size decode if it is 8-bit grey; a failed decode keeps its own reason. 16-bit
// samples cannot come from here and need another implementation.
std::optional<cv::Mat> ImageReader::decodeSamples(std::size_t index, std::string* error) const {
    auto pixels = decode(index, 0, nullptr, error);
    if (!pixels || pixels->type() == CV_8UC1) return pixels;
    fail(error, "not a grey image");
    return std::nullopt;
}

// Scales both sides by one factor and never enlarges. For 600 × 450 and a limit of 320 the factor
// is 0.533, giving 320 × 240. A limit of zero or less keeps the stored size.
cv::Size internal::thumbnailSize(cv::Size stored, int maxPixelSize) {
    const int longer = std::max(stored.width, stored.height);
    if (maxPixelSize <= 0 || longer <= maxPixelSize) return stored;
    const double s = double(maxPixelSize) / longer;
    // A very narrow picture must not lose a side: 10000 × 10 at a limit of 100 rounds its height
    // of 0.1 down to 0, which is raised to 1.
    const int w = std::max(1, static_cast<int>(std::lround(stored.width * s)));
    const int h = std::max(1, static_cast<int>(std::lround(stored.height * s)));
    return {std::min(w, maxPixelSize), std::min(h, maxPixelSize)};
}

ImageSource::ImageSource(std::unique_ptr<ImageReader> reader) : reader_(std::move(reader)) {}
ImageSource::~ImageSource() = default;

std::unique_ptr<ImageSource> ImageSource::createWithData(foundation::Data data, SourceOptions options,
                                                         std::string* error) {
    if (data.empty()) {
        fail(error, "no data");
        return nullptr;
    }
    if (data.size() > options.maxFileSize) {
        fail(error, "file too large (" + std::to_string(data.size()) + " bytes)");
        return nullptr;
    }
    // The bytes are moved, not copied, and the reader is given shared ownership so that they can
    // outlive this call.
    auto shared = std::make_shared<const foundation::Data>(std::move(data));
    // The format comes from the contents alone, so a file's extension has no influence.
    const std::string type = ImageHeader::read(shared->data(), shared->size()).typeIdentifier;
    std::unique_ptr<ImageReader> reader = guarded(error, [&]() -> std::unique_ptr<ImageReader> {
        if (type == kUTTypeJPEG) return internal::makeJpegReader(shared, options, error);
        if (type == kUTTypeHEIC || type == kUTTypeHEIF)
            return internal::makeHeicReader(shared, options, error);
        if (type == kUTTypeRawImage) return internal::makeDngReader(shared, options, error);
        if (type == kUTTypePNG) return internal::makePngReader(shared, options, error);
        fail(error, "not an image (neither JPEG, HEIC, DNG nor PNG)");
        return nullptr;
    });
    if (!reader) return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ImageSource>(new ImageSource(std::move(reader)));
}

std::unique_ptr<ImageSource> ImageSource::createWithFile(const std::string& path, SourceOptions options,
                                                         std::string* error) {
    // Only a regular file itself: never a link planted in its place (a file
    // elsewhere would be shown and shared as this one), nor a FIFO or a
    // device, which would block the reader or never end.
    foundation::Data data;
    std::string why;
    // The size limit is passed along to the read itself, and createWithData checks it again for
    // data that did not come from a file.
    switch (foundation::readRegularFile(path, options.maxFileSize, data, &why)) {
    case foundation::SafeReadResult::ok:
        return createWithData(std::move(data), options, error);
    case foundation::SafeReadResult::missing:
    case foundation::SafeReadResult::failed:
        fail(error, "cannot open " + path + ": " + why);
        return nullptr;
    case foundation::SafeReadResult::refused:
        fail(error, path + " is not read: " + why);
        return nullptr;
    }
    return nullptr;
}

const std::string& ImageSource::type() const {
    return reader_->type();
}

std::size_t ImageSource::count() const {
    return reader_->count();
}

foundation::Dictionary ImageSource::properties() const {
    return {{kCGImagePropertyFileSize, foundation::Value(static_cast<long long>(reader_->fileSize()))}};
}

std::optional<foundation::Dictionary> ImageSource::propertiesAtIndex(std::size_t index,
                                                                     std::string* error) const {
    // The reader is called only with an index below count(); each call that takes an index makes
    // this check first or goes through one that does.
    if (index >= count()) {
        fail(error, "image index out of range");
        return std::nullopt;
    }
    return reader_->properties(index, error);
}

std::optional<Metadata> ImageSource::metadataAtIndex(std::size_t index, std::string* error) const {
    if (index >= count()) {
        fail(error, "image index out of range");
        return std::nullopt;
    }
    return reader_->metadata(index, error);
}

std::optional<AuxiliaryDataInfo>
ImageSource::auxiliaryDataInfoAtIndex(std::size_t index, AuxiliaryDataType type, std::string* error) const {
    if (index >= count()) {
        fail(error, "image index out of range");
        return std::nullopt;
    }
    return guarded(error, [&] { return reader_->auxiliary(index, type, error); });
}

std::optional<Bitmap> ImageSource::createImageAtIndex(std::size_t index, std::string* error) const {
    if (index >= count()) {
        fail(error, "image index out of range");
        return std::nullopt;
    }
    return guarded(error, [&]() -> std::optional<Bitmap> {
        // Size 0 asks for the full picture and the null allocator for ordinary memory. Orientation
        // is not applied here.
        auto pixels = reader_->decode(index, 0, nullptr, error);
        if (!pixels) return std::nullopt;
        return toBitmap(*pixels, reader_->colorSpace(index), error);
    });
}

std::optional<Bitmap> ImageSource::createThumbnailAtIndex(std::size_t index, const ThumbnailOptions& options,
                                                          std::string* error) const {
    if (index >= count()) {
        fail(error, "image index out of range");
        return std::nullopt;
    }
    if (options.maxPixelSize < 0) {
        fail(error, "negative thumbnail size");
        return std::nullopt;
    }
    // The same allocator serves the decode, the resize and the turn, since the output of any of
    // them may become the thumbnail's final pixels.
    cv::MatAllocator* allocator = options.pixelBuffers ? options.pixelBuffers->allocator() : nullptr;
    return guarded(error, [&]() -> std::optional<Bitmap> {
        auto pixels = reader_->decode(index, options.maxPixelSize, allocator, error);
        if (!pixels) return std::nullopt;
        cv::Mat m = *pixels;
        // Sized from the stored picture, not from a reduced decode, whose
        // sides are rounded up (a 600 × 450 JPEG at 5/8 is 375 × 282, which
        // would give 320 × 241).
        const cv::Size size =
            internal::thumbnailSize(reader_->storedSize(index).value_or(m.size()), options.maxPixelSize);
        const cv::Size over = m.size() - size;
        // With a limit of 375, a 600 × 450 picture should give 375 × 281. A decode of 375 × 282 is
        // one row over, so that row is cut off without copying pixels. With a limit of 320 the
        // same decode is 55 columns over and is resized below.
        if (size.width >= 1 && size.height >= 1 && over.width >= 0 && over.height >= 0 && over.width <= 1 &&
            over.height <= 1) {
            // The reduced decode at the size asked for, but for the last row
            // or column its rounding up added, which holds only part of a
            // stored pixel: left out rather than the whole resampled.
            m = m(cv::Rect(cv::Point(0, 0), size));
        } else if (size != m.size()) {
            cv::Mat small;
            small.allocator = allocator;
            cv::resize(m, small, size, 0, 0, cv::INTER_AREA);
            m = small;
        }
        // Turning comes last, so it works on the reduced pixels. A quarter turn only swaps the
        // sides, so the longer one still keeps to the limit.
        if (options.createWithTransform) m = orient(m, reader_->orientation(index), allocator);
        return toBitmap(m, reader_->colorSpace(index), error);
    });
}

std::optional<GraySamples> ImageSource::createGraySamplesAtIndex(std::size_t index,
                                                                 std::string* error) const {
    if (index >= count()) {
        fail(error, "image index out of range");
        return std::nullopt;
    }
    auto pixels = guarded(error, [&] { return reader_->decodeSamples(index, error); });
    if (!pixels) return std::nullopt;
    GraySamples out;
    out.width = pixels->cols;
    out.height = pixels->rows;
    out.bitsPerSample = pixels->depth() == CV_16U ? 16 : 8;
    // The buffer must have its final size before the Mat below is laid over it. Widening each side
    // first keeps the product out of int arithmetic.
    out.values.resize(std::size_t(out.width) * std::size_t(out.height));
    cv::Mat values(out.height, out.width, CV_16UC1, out.values.data());
    // Size and type already match, so OpenCV writes straight into out.values instead of
    // allocating. No scale is given: an 8-bit 200 stays 200.
    pixels->convertTo(values, CV_16U);
    return out;
}

std::optional<Image> ImageSource::imageAtIndex(std::size_t index, const ImageOptions& options,
                                               std::string* error) const {
    auto bitmap = createImageAtIndex(index, error);
    if (!bitmap) return std::nullopt;
    Image img = Image::fromBitmap(*bitmap);
    // Properties are optional here: if they cannot be read, the image is still returned without
    // them, and no reason is reported.
    if (auto p = reader_->properties(index, nullptr)) img = img.settingProperties(std::move(*p));
    if (options.applyOrientation) img = img.oriented(reader_->orientation(index));
    return img;
}

std::optional<Image> ImageSource::auxiliaryImageAtIndex(std::size_t index, AuxiliaryDataType type,
                                                        const ImageOptions& options,
                                                        std::string* error) const {
    auto info = auxiliaryDataInfoAtIndex(index, type, error);
    if (!info) return std::nullopt;
    const foundation::Dictionary& d = info->dataDescription;
    // A missing key and a value that is not an integer both read as 0.
    auto get = [&](const char* key) -> std::int64_t {
        auto it = d.find(key);
        auto v = it == d.end() ? std::nullopt : it->second.asInteger();
        return v.value_or(0);
    };
    auto format = fromRaw<PixelFormat>(get(kAuxiliaryDataDescriptionPixelFormat));
    const PixelView v{static_cast<int>(get(kAuxiliaryDataDescriptionWidth)),
                      static_cast<int>(get(kAuxiliaryDataDescriptionHeight)),
                      static_cast<std::size_t>(get(kAuxiliaryDataDescriptionBytesPerRow)),
                      info->data.data(),
                      format.value_or(PixelFormat::oneComponent8),
                      nullptr,
                      0};
    // The grey format put into the view above is only a placeholder; an unknown format is turned
    // away here before the view is used. A negative height counts as 0, since casting it directly
    // would give a huge unsigned number.
    if (!format || info->data.size() < v.bytesPerRow * static_cast<std::size_t>(std::max(0, v.height))) {
        fail(error, "auxiliary data does not match its description");
        return std::nullopt;
    }
    auto img = Image::fromPixels(v, std::nullopt, error);
    if (!img) return std::nullopt;
    if (options.applyOrientation) img = img->oriented(reader_->orientation(index));
    return img;
}

} // namespace image
