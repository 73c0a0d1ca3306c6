// Reading JPEG files: EXIF, XMP and ICC segments, the MPF index with its
// secondary images (auxiliary maps), and the pixels through libjpeg-turbo.

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/internal/AuxiliaryPlane.h"
#include "platform/image/internal/ExifMapping.h"
#include "platform/image/internal/ImageReader.h"
#include "platform/image/internal/JpegCodec.h"
#include "platform/image/internal/JpegSegments.h"
#include "platform/image/internal/Mpf.h"
#include "platform/image/internal/ValueAccess.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace image::internal {

namespace {

// sizeof counts the terminating zero of each literal, so one expression both checks the whole
// signature and gives the offset of the bytes after it.
constexpr char kXMPSignature[] = "http://ns.adobe.com/xap/1.0/"; // + zero
constexpr char kICCSignature[] = "ICC_PROFILE";                  // + zero

bool fail(std::string* error, std::string m) {
    if (error) *error = std::move(m);
    return false;
}

// Keeps the file's bytes and what open() found in them. EXIF and the MPF index's base are stored
// as positions inside data_, while XMP and ICC bytes are copied out. The const methods decode from
// these on each call and cache nothing. There is one image, so they ignore the index argument.
class JpegReader final : public ImageReader {
public:
    JpegReader(std::shared_ptr<const foundation::Data> data, const SourceOptions& options)
        : data_(std::move(data)), options_(options) {}

    // Must succeed before any other method is used, since they rely on header_ and the positions
    // set here. The segments point into data_, which outlives this local list.
    bool open(std::string* error) {
        std::vector<JpegSegment> segments;
        if (!parseJpegSegments(data_->data(), data_->size(), segments, error)) return false;
        auto header = readJpegHeader(data_->data(), data_->size(), error);
        if (!header) return false;
        header_ = *header;
        // Ordered by sequence number, so chunks that arrive as 3, 1, 2 are still joined as 1, 2,
        // 3.
        std::map<int, std::vector<std::uint8_t>> iccChunks;
        int iccCount = 0;
        for (const JpegSegment& s : segments) {
            // The first EXIF block wins. Zero can stand for "none yet" because a payload never
            // starts at the beginning of the stream, where the start-of-image marker lies.
            if (s.marker == 0xE1 && hasSignature(s, "Exif\0\0", 6) && exifOffset_ == 0) {
                exifOffset_ = static_cast<std::size_t>(s.payload - data_->data()) + 6;
                exifSize_ = s.size - 6;
            } else if (s.marker == 0xE1 && hasSignature(s, kXMPSignature, sizeof kXMPSignature) &&
                       xmp_.empty()) {
                // Later XMP packets are ignored once one with content has been stored.
                xmp_.assign(s.payload + sizeof kXMPSignature, s.payload + s.size);
            } else if (s.marker == 0xE2 && hasSignature(s, kICCSignature, sizeof kICCSignature) &&
                       s.size >= sizeof kICCSignature + 2) {
                const int seq = s.payload[sizeof kICCSignature], n = s.payload[sizeof kICCSignature + 1];
                // Chunks whose total disagrees with the first accepted one are dropped, and a
                // repeated number replaces the earlier chunk. As every key lies in 1..n, a map of
                // n entries has no gap: chunks 1 and 3 of 3 give size 2, and no profile is used.
                if (seq >= 1 && n >= 1 && seq <= n && (iccCount == 0 || iccCount == n)) {
                    iccCount = n;
                    iccChunks[seq].assign(s.payload + sizeof kICCSignature + 2, s.payload + s.size);
                }
            } else if (s.marker == 0xE2 && hasSignature(s, "MPF\0", 4) && !mpf_) {
                mpf_ = parseMpf(s.payload, s.size);
                // Entry offsets count from the TIFF header inside the payload, not from the start
                // of the file, so its file position is kept for auxiliary(). If parsing failed,
                // mpf_ stays empty and a later MPF segment gets its turn.
                mpfHeader_ = static_cast<std::size_t>(s.payload - data_->data()) + kMpfHeaderOffset;
            } else if (s.marker == 0xE0 && hasSignature(s, "JFIF\0", 5) && s.size >= 12) {
                // Byte 7 is the unit, 8-9 and 10-11 the big-endian densities, hence the 12-byte
                // minimum. Unit 2 counts dots per centimetre, so 100 becomes 254 per inch. Other
                // units give no absolute density and are skipped.
                const int unit = s.payload[7];
                const int x = (s.payload[8] << 8) | s.payload[9], y = (s.payload[10] << 8) | s.payload[11];
                if (x > 0 && y > 0 && (unit == 1 || unit == 2))
                    jfifDensity_ = {unit == 1 ? x : x * 2.54, unit == 1 ? y : y * 2.54};
            }
        }
        // A profile is used only when every chunk is there.
        if (iccCount > 0 && static_cast<int>(iccChunks.size()) == iccCount) {
            for (auto& [seq, chunk] : iccChunks)
                icc_.insert(icc_.end(), chunk.begin(), chunk.end());
        }
        return true;
    }

    const std::string& type() const override { return type_; }
    std::size_t count() const override { return 1; }
    std::size_t fileSize() const override { return data_->size(); }

    // The order matters: EXIF is decoded into p first, because the resolution lookup below reads
    // the TIFF dictionary from it.
    std::optional<foundation::Dictionary> properties(std::size_t, std::string*) const override {
        foundation::Dictionary p;
        p[kCGImagePropertyPixelWidth] = foundation::Value(header_.width);
        p[kCGImagePropertyPixelHeight] = foundation::Value(header_.height);
        p[kCGImagePropertyColorModel] =
            foundation::Value(header_.isGray ? "Gray" : (header_.isCMYK ? "CMYK" : "RGB"));
        p[kCGImagePropertyDepth] = foundation::Value(8);
        p[kCGImagePropertyHasAlpha] = foundation::Value(false);
        // An unreadable EXIF block is left out; the rest still describes the picture.
        if (exifSize_ > 0) decodeExif(data_->data() + exifOffset_, exifSize_, p);
        if (!icc_.empty())
            if (auto name = iccProfileDescription(icc_))
                p[kCGImagePropertyProfileName] = foundation::Value(*name);
        const foundation::Dictionary* tiff = dictionaryAt(p, kCGImagePropertyTIFFDictionary);
        auto xres = tiff ? numberAt(*tiff, kCGImagePropertyTIFFXResolution) : std::nullopt;
        auto yres = tiff ? numberAt(*tiff, kCGImagePropertyTIFFYResolution) : std::nullopt;
        // The EXIF pair takes precedence and is used only when both values exist; otherwise the
        // JFIF density fills in, and without either no DPI keys are set here.
        if (xres && yres) {
            p[kCGImagePropertyDPIWidth] = foundation::Value(*xres);
            p[kCGImagePropertyDPIHeight] = foundation::Value(*yres);
        } else if (jfifDensity_) {
            p[kCGImagePropertyDPIWidth] = foundation::Value(jfifDensity_->first);
            p[kCGImagePropertyDPIHeight] = foundation::Value(jfifDensity_->second);
        }
        return p;
    }

    std::optional<Metadata> metadata(std::size_t, std::string* error) const override {
        if (xmp_.empty()) {
            fail(error, "the image has no XMP metadata");
            return std::nullopt;
        }
        return Metadata::fromXMPData(xmp_, error);
    }

    // Finds the first secondary image whose own XMP names the wanted type, then decodes it.
    // Candidates are told apart by their header segments alone, so pixels of other types are never
    // decoded.
    std::optional<AuxiliaryDataInfo> auxiliary(std::size_t, AuxiliaryDataType type,
                                               std::string* error) const override {
        if (mpf_) {
            // Entry 0 is the primary image, which decode() handles.
            for (std::size_t i = 1; i < mpf_->size(); ++i) {
                const MpEntry& e = (*mpf_)[i];
                // The size is compared with the bytes left after start, so no sum can overflow.
                // With the header at 100 and an offset of 700 in a 1000-byte file, start is 800
                // and sizes up to 200 pass. The test against mpfHeader_ catches an addition that
                // wrapped.
                const std::size_t start = mpfHeader_ + e.offset;
                if (e.offset == 0 || start < mpfHeader_ || start >= data_->size() ||
                    e.size > data_->size() - start)
                    continue; // an index entry pointing outside the file
                const std::uint8_t* p = data_->data() + start;
                std::vector<JpegSegment> segments;
                // No error string is passed: a damaged secondary image only moves the search on to
                // the next entry.
                if (!parseJpegSegments(p, e.size, segments, nullptr)) continue;
                std::optional<Metadata> xmp;
                for (const JpegSegment& s : segments)
                    if (s.marker == 0xE1 && hasSignature(s, kXMPSignature, sizeof kXMPSignature)) {
                        xmp = Metadata::fromXMPData(
                            foundation::Data(s.payload + sizeof kXMPSignature, s.payload + s.size), nullptr);
                        break;
                    }
                if (!xmp || auxiliaryTypeFromXMP(*xmp) != type) continue;
                auto plane =
                    decodeJpeg(p, e.size, 0, true, auxiliaryPixelLimit(options_.maxPixelCount), error);
                // Once the type matched, a failed decode ends the search with decodeJpeg's result;
                // later entries are not tried.
                if (!plane) return std::nullopt;
                cv::Mat gray = *plane;
                // The plane must have a single channel. For a colour JPEG, index 1 is taken, which
                // is green in both RGB and BGR order.
                if (gray.type() != CV_8UC1) {
                    cv::Mat g(gray.rows, gray.cols, CV_8UC1);
                    cv::extractChannel(gray, g, 1);
                    gray = g;
                }
                return decodeAuxiliaryPlane(gray, std::move(xmp));
            }
        }
        fail(error, std::string("the image has no ") + auxiliaryName(type));
        return std::nullopt;
    }

    std::optional<cv::Mat> decode(std::size_t, int minSide, cv::MatAllocator* allocator,
                                  std::string* error) const override {
        return decodeJpeg(data_->data(), data_->size(), minSide, true, options_.maxPixelCount, error,
                          allocator);
    }

    // The header's width and height as they are; orientation() is not taken into account.
    std::optional<cv::Size> storedSize(std::size_t) const override {
        return cv::Size(header_.width, header_.height);
    }

    // Gray images report no colour space, even with an embedded profile. For the others, a missing
    // or unusable profile falls back to sRGB.
    std::optional<ColorSpace> colorSpace(std::size_t) const override {
        if (header_.isGray) return std::nullopt;
        if (!icc_.empty())
            if (auto cs = ColorSpace::fromICCProfile(icc_)) return cs;
        return ColorSpace::sRGB();
    }

    // Decodes the EXIF block again on each call. A missing block, a failed decode, an absent tag
    // or a number outside the enumeration all yield up.
    Orientation orientation(std::size_t) const override {
        if (exifSize_ == 0) return Orientation::up;
        foundation::Dictionary p;
        if (!decodeExif(data_->data() + exifOffset_, exifSize_, p)) return Orientation::up;
        auto o = integerAt(p, kCGImagePropertyOrientation);
        return o ? fromRaw<Orientation>(*o).value_or(Orientation::up) : Orientation::up;
    }

private:
    std::shared_ptr<const foundation::Data> data_;
    SourceOptions options_;
    std::string type_ = kUTTypeJPEG;
    JpegHeader header_;
    // A size of 0 means there is no EXIF to decode.
    std::size_t exifOffset_ = 0, exifSize_ = 0;
    foundation::Data xmp_;
    std::vector<std::uint8_t> icc_;
    std::optional<std::vector<MpEntry>> mpf_;
    // File position of the MPF TIFF header; meaningful only while mpf_ holds a value.
    std::size_t mpfHeader_ = 0;
    // Horizontal, then vertical, already converted to dots per inch.
    std::optional<std::pair<double, double>> jfifDensity_;
};

} // namespace

// The only way to get a reader: one whose open() failed is destroyed here and null is returned.
std::unique_ptr<ImageReader> makeJpegReader(std::shared_ptr<const foundation::Data> data,
                                            const SourceOptions& options, std::string* error) {
    auto reader = std::make_unique<JpegReader>(std::move(data), options);
    if (!reader->open(error)) return nullptr;
    return reader;
}

} // namespace image::internal
