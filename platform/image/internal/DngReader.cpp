// DNG files: the capture data from their Exif (read with Exiv2) and, as the
// picture, their largest embedded preview (a whole JPEG stream decoded as a
// JPEG, anything else with libtiff), so a RAW photo shows as what its camera
// rendered. The raw sensor data is not developed here.

#include "platform/image/ImageProperties.h"
#include "platform/image/internal/ExifMapping.h"
#include "platform/image/internal/Exiv2Support.h"
#include "platform/image/internal/ImageReader.h"
#include "platform/image/internal/JpegCodec.h"
#include "platform/image/TypeIdentifiers.h"

#include <exiv2/exiv2.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace image::internal {

namespace {

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

struct MemoryFile {
    const foundation::Data* bytes;
    toff_t position = 0;
};

tsize_t readMemory(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->position >= f->bytes->size()) return 0;
    const tsize_t n = std::min<tsize_t>(size, static_cast<tsize_t>(f->bytes->size() - f->position));
    std::memcpy(buffer, f->bytes->data() + f->position, static_cast<std::size_t>(n));
    f->position += static_cast<toff_t>(n);
    return n;
}
tsize_t writeMemory(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t seekMemory(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const toff_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->bytes->size() : 0;
    f->position = base + offset;
    return f->position;
}
int closeMemory(thandle_t) {
    return 0;
}
toff_t sizeMemory(thandle_t h) {
    return static_cast<MemoryFile*>(h)->bytes->size();
}
int mapMemory(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void unmapMemory(thandle_t, tdata_t, toff_t) {}

void quietHandler(const char*, const char*, va_list) {}

/// libtiff over the bytes; its warnings and errors stay quiet (bad input is
/// reported by the caller's result).
struct Tiff {
    explicit Tiff(const foundation::Data& bytes) : file{&bytes} {
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            TIFFSetWarningHandler(quietHandler);
            TIFFSetErrorHandler(quietHandler);
        });
        tif = TIFFClientOpen("dng", "rm", &file, readMemory, writeMemory, seekMemory, closeMemory, sizeMemory,
                             mapMemory, unmapMemory);
    }
    ~Tiff() {
        if (tif) TIFFClose(tif);
    }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;
    MemoryFile file;
    TIFF* tif = nullptr;
};

/// Where a picture sits: the main directory's index, or one of its sub-IFDs.
struct Directory {
    tdir_t index = 0;
    toff_t subOffset = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

bool isPreview(TIFF* tif) {
    std::uint16_t photometric = 0;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    // Sensor data (colour filter array, linear raw) is no preview.
    return photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR ||
           photometric == PHOTOMETRIC_MINISBLACK;
}

void consider(TIFF* tif, Directory where, std::optional<Directory>& best) {
    if (!isPreview(tif)) return;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &where.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &where.height);
    if (where.width == 0 || where.height == 0) return;
    if (!best || std::uint64_t(where.width) * where.height > std::uint64_t(best->width) * best->height)
        best = where;
}

bool select(TIFF* tif, const Directory& d) {
    if (!TIFFSetDirectory(tif, d.index)) return false;
    return d.subOffset == 0 || TIFFSetSubDirectory(tif, d.subOffset);
}

/// The preview's pixels in the order they are stored. libtiff would turn them
/// by the directory's orientation tag; the image source turns them by that
/// same tag, as for every other type, so libtiff is told they are upright.
bool readStoredRows(TIFF* tif, cv::Mat& rgba) {
    char message[1024] = {};
    TIFFRGBAImage img;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&img, tif, 0, message)) return false;
    img.orientation = ORIENTATION_TOPLEFT;
    img.req_orientation = ORIENTATION_TOPLEFT;
    const bool ok =
        TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(rgba.data),
                         static_cast<std::uint32_t>(rgba.cols), static_cast<std::uint32_t>(rgba.rows));
    TIFFRGBAImageEnd(&img);
    return ok;
}

/// A JPEG-compressed preview kept as one strip holding a whole JPEG stream
/// of the directory's size (as cameras store it): that stream's bytes.
std::optional<std::pair<const std::uint8_t*, std::size_t>>
wholeJpegStrip(TIFF* tif, const foundation::Data& bytes, std::uint32_t width, std::uint32_t height) {
    std::uint16_t compression = 0;
    if (!TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression) || compression != COMPRESSION_JPEG ||
        TIFFNumberOfStrips(tif) != 1)
        return std::nullopt;
    const std::uint64_t offset = TIFFGetStrileOffset(tif, 0), size = TIFFGetStrileByteCount(tif, 0);
    if (size < 4 || offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
    const std::uint8_t* stream = bytes.data() + offset;
    if (stream[0] != 0xFF || stream[1] != 0xD8) return std::nullopt;
    const auto header = readJpegHeader(stream, static_cast<std::size_t>(size), nullptr);
    if (!header || header->isGray || header->isCMYK || std::uint32_t(header->width) != width ||
        std::uint32_t(header->height) != height)
        return std::nullopt;
    return std::make_pair(stream, static_cast<std::size_t>(size));
}

class DngReader final : public ImageReader {
public:
    DngReader(std::shared_ptr<const foundation::Data> data, const SourceOptions& options)
        : data_(std::move(data)), options_(options) {}

    bool open(std::string* error) {
        Tiff t(*data_);
        if (!t.tif) return fail(error, "not a readable DNG");
        tdir_t index = 0;
        do {
            consider(t.tif, Directory{index, 0}, preview_);
            if (index == 0) {
                std::uint16_t o = 1;
                if (TIFFGetField(t.tif, TIFFTAG_ORIENTATION, &o) && o >= 1 && o <= 8)
                    orientation_ = static_cast<Orientation>(o);
                std::uint16_t count = 0;
                void* offsets = nullptr;
                std::vector<toff_t> subs;
                if (TIFFGetField(t.tif, TIFFTAG_SUBIFD, &count, &offsets) && offsets)
                    for (std::uint16_t i = 0; i < count && i < 16; ++i)
                        subs.push_back(static_cast<const toff_t*>(offsets)[i]);
                for (toff_t offset : subs)
                    if (TIFFSetSubDirectory(t.tif, offset)) consider(t.tif, Directory{0, offset}, preview_);
                TIFFSetDirectory(t.tif, 0);
            }
            ++index;
        } while (index < 64 && TIFFReadDirectory(t.tif));
        if (!preview_) return fail(error, "the DNG has no preview");
        if (std::uint64_t(preview_->width) * preview_->height > options_.maxPixelCount)
            return fail(error, "preview too large");
        return true;
    }

    const std::string& type() const override {
        static const std::string type = kUTTypeRawImage;
        return type;
    }
    std::size_t count() const override { return 1; }
    std::size_t fileSize() const override { return data_->size(); }

    std::optional<foundation::Dictionary> properties(std::size_t, std::string*) const override {
        foundation::Dictionary p;
        p[kCGImagePropertyPixelWidth] = foundation::Value(static_cast<long long>(preview_->width));
        p[kCGImagePropertyPixelHeight] = foundation::Value(static_cast<long long>(preview_->height));
        p[kCGImagePropertyColorModel] = foundation::Value("RGB");
        p[kCGImagePropertyDepth] = foundation::Value(8);
        p[kCGImagePropertyHasAlpha] = foundation::Value(false);
        // Exiv2 reads the whole TIFF structure; its Exif is encoded again as a
        // plain block for the one mapping every reader shares.
        // Unreadable capture data is left out; the picture still shows.
        initializeExiv2();
        try {
            auto file = Exiv2::ImageFactory::open(data_->data(), static_cast<long>(data_->size()));
            if (file.get()) {
                file->readMetadata();
                Exiv2::ExifData exif;
                for (const auto& d : file->exifData())
                    if (d.groupName() == "Image" || d.groupName() == "Photo" || d.groupName() == "GPSInfo")
                        if (d.size() < 64 * 1024) exif.add(d);
                Exiv2::Blob blob;
                Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
                if (!blob.empty()) decodeExif(blob.data(), blob.size(), p);
            }
        } catch (const std::exception&) {
        }
        p[kCGImagePropertyOrientation] = foundation::Value(static_cast<long long>(orientation_));
        return p;
    }

    std::optional<cv::Mat> decode(std::size_t, int minSide, cv::MatAllocator* allocator,
                                  std::string* error) const override {
        Tiff t(*data_);
        if (!t.tif || !select(t.tif, *preview_)) {
            fail(error, "cannot read the DNG's preview");
            return std::nullopt;
        }
        // A whole stream is decoded straight, and as small as asked for.
        if (auto stream = wholeJpegStrip(t.tif, *data_, preview_->width, preview_->height))
            return decodeJpeg(stream->first, stream->second, minSide, false, options_.maxPixelCount, error,
                              allocator);
        cv::Mat rgba(static_cast<int>(preview_->height), static_cast<int>(preview_->width), CV_8UC4);
        if (!readStoredRows(t.tif, rgba)) {
            fail(error, "cannot decode the DNG's preview");
            return std::nullopt;
        }
        // Our channel order, opaque: a preview's alpha is not handed on.
        cv::Mat bgra;
        bgra.allocator = allocator;
        bgra.create(rgba.size(), CV_8UC4);
        bgra.setTo(cv::Scalar::all(255));
        const int order[] = {0, 2, 1, 1, 2, 0};
        cv::mixChannels(&rgba, 1, &bgra, 1, order, 3);
        return bgra;
    }

    std::optional<ColorSpace> colorSpace(std::size_t) const override { return ColorSpace::sRGB(); }
    Orientation orientation(std::size_t) const override { return orientation_; }

private:
    std::shared_ptr<const foundation::Data> data_;
    SourceOptions options_;
    std::optional<Directory> preview_;
    Orientation orientation_ = Orientation::up;
};

} // namespace

std::unique_ptr<ImageReader> makeDngReader(std::shared_ptr<const foundation::Data> data,
                                           const SourceOptions& options, std::string* error) {
    auto reader = std::make_unique<DngReader>(std::move(data), options);
    if (!reader->open(error)) return nullptr;
    return reader;
}

} // namespace image::internal
