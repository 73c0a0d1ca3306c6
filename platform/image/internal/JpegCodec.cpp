#include "platform/image/internal/JpegCodec.h"

#include "platform/image/internal/JpegBlocks.h"
#include "platform/image/internal/JpegSegments.h"

#include <turbojpeg.h>

#include <cstdio> // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

namespace image::internal {

namespace {

constexpr char kICCSignature[] = "ICC_PROFILE"; // followed by a zero byte
constexpr std::size_t kICCChunk = kMaxSegmentPayload - 14;

struct Handle {
    tjhandle h;
    explicit Handle(tjhandle handle) : h(handle) {}
    ~Handle() {
        if (h) tjDestroy(h);
    }
};

std::string turboError(tjhandle h) {
    return tjGetErrorStr2(h);
}

void appendICC(foundation::Data& out, const std::vector<std::uint8_t>& icc) {
    const std::size_t chunks = (icc.size() + kICCChunk - 1) / kICCChunk;
    if (chunks == 0 || chunks > 255) return;
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t begin = i * kICCChunk, n = std::min(kICCChunk, icc.size() - begin);
        foundation::Data payload(kICCSignature, kICCSignature + sizeof kICCSignature); // includes the zero
        payload.push_back(static_cast<std::uint8_t>(i + 1));
        payload.push_back(static_cast<std::uint8_t>(chunks));
        payload.insert(payload.end(), icc.begin() + begin, icc.begin() + begin + n);
        appendSegment(out, 0xE2, payload.data(), payload.size());
    }
}

// libjpeg's errors come back here instead of ending the program; any
// warning counts as a failure too, so that a doubtful file is left to the
// one-piece decode and its verdict.
struct PartError {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

[[noreturn]] void partFailed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<PartError*>(info->err)->escape, 1);
}

void partWarned(j_common_ptr info, int level) {
    if (level < 0) partFailed(info);
}

/// Output rows [first, last) of a one-scan stream decoded at `eighths` eighths
/// into `out`, BGRA; the rows above are entropy-decoded only (skipped).
bool decodeRows(const std::uint8_t* data, std::size_t size, int eighths, cv::Mat& out, int first, int last) {
    jpeg_decompress_struct info;
    PartError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = partFailed;
    error.manager.emit_message = partWarned;
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Streams of several scans are buffered whole before the first row: no
    // gain in bands, and the one-piece decode limits how many scans it reads.
    if (jpeg_has_multiple_scans(&info)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = static_cast<unsigned>(eighths);
    info.scale_denom = 8;
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const bool fits =
        static_cast<int>(info.output_width) == out.cols && static_cast<int>(info.output_height) == out.rows;
    if (fits && first > 0) jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(first));
    while (fits && static_cast<int>(info.output_scanline) < last) {
        JSAMPROW row = out.ptr<std::uint8_t>(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return fits;
}

/// A large baseline colour picture decoded in horizontal bands at once: each
/// band skips the rows above it, which costs only their entropy decoding, a
/// small part of the whole. The same pixels as one decode; false (nothing
/// to trust) on anything unexpected.
bool decodeInBands(const std::uint8_t* data, std::size_t size, int eighths, cv::Mat& out) {
    const long long pixels = static_cast<long long>(out.cols) * out.rows;
    const int bands = pixels >= 1'000'000 ? 3 : (pixels >= 400'000 ? 2 : 1);
    if (bands < 2 || eighths < 1 || eighths > 8) return false;
    std::atomic<bool> ok{true};
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& range) {
            for (int b = range.start; b < range.end; ++b)
                if (!decodeRows(data, size, eighths, out, out.rows * b / bands, out.rows * (b + 1) / bands))
                    ok = false;
        },
        bands);
    return ok;
}

/// The stream TurboJPEG writes for these pixels, with the same settings,
/// through libjpeg's row interface, so that each band is encoded as soon as it
/// has been drawn. `jpeg` holds `size` bytes, enough for the worst case.
bool encodeRowsAsTheyArrive(const PixelView& pixels, bool gray, int quality, const RowsArriving& rows,
                            unsigned char*& jpeg, unsigned long& size, std::string* error) {
    jpeg_compress_struct info;
    PartError failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = partFailed;
    if (setjmp(failure.escape)) {
        jpeg_destroy_compress(&info);
        if (error) *error = "JPEG encoding failed";
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &jpeg, &size);
    configureJpegCompress(info, pixels.width, pixels.height, gray, quality);
    jpeg_start_compress(&info, TRUE);
    constexpr int kBand = 64;
    while (info.next_scanline < info.image_height) {
        const int first = static_cast<int>(info.next_scanline);
        const int end = std::min(pixels.height, first + kBand);
        if (!rows.waitForRows(end)) {
            jpeg_destroy_compress(&info);
            if (error) *error = "the picture was not drawn to its end";
            return false;
        }
        // The band in one call, as TurboJPEG hands over its rows.
        JSAMPROW band[kBand];
        for (int y = first; y < end; ++y)
            band[y - first] =
                const_cast<JSAMPROW>(pixels.data + static_cast<std::size_t>(y) * pixels.bytesPerRow);
        jpeg_write_scanlines(&info, band, static_cast<JDIMENSION>(end - first));
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// The one-piece decode's errors: libjpeg forgives many oddities of other
// software's files with a warning and goes on; data that ends before the
// picture does is one of them (the rest comes out flat grey), whether the
// file is cut short or its scan reaches a marker early (a header that claims
// more picture than the file holds), so each warning is looked at, not only
// the first, and those two end the decode.
struct WholeError {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void wholeFailed(j_common_ptr info) {
    auto* error = reinterpret_cast<WholeError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->escape, 1);
}

void wholeWarned(j_common_ptr info, int level) {
    if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER))
        wholeFailed(info);
}

// As many scans as any sane progressive file has; more is a way to make the
// decoder work for minutes.
constexpr int kMaxScans = 500;

void countScans(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxScans) {
        std::snprintf(reinterpret_cast<WholeError*>(info->err)->message, JMSG_LENGTH_MAX,
                      "the progressive JPEG has more than %d scans", kMaxScans);
        std::longjmp(reinterpret_cast<WholeError*>(info->err)->escape, 1);
    }
}

/// The whole picture at `eighths` eighths into `out` (its size already the
/// decoded size) as `space` (BGRA, CMYK or greyscale); false with the reason
/// in `message`. A stream of several scans holds every coefficient of the
/// picture at its full size, whatever the scale, so its full size must be
/// within `maxPixels`.
bool decodeWhole(const std::uint8_t* data, std::size_t size, int eighths, J_COLOR_SPACE space, cv::Mat& out,
                 std::uint64_t maxPixels, char (&message)[JMSG_LENGTH_MAX]) {
    jpeg_decompress_struct info;
    WholeError error;
    error.message[0] = 0;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = wholeFailed;
    error.manager.emit_message = wholeWarned;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = countScans;
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&info);
        std::memcpy(message, error.message, sizeof message);
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (jpeg_has_multiple_scans(&info) && std::uint64_t(info.image_width) * info.image_height > maxPixels) {
        std::snprintf(message, sizeof message, "a progressive picture of %u x %u is too large to decode",
                      info.image_width, info.image_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = static_cast<unsigned>(eighths);
    info.scale_denom = 8;
    info.out_color_space = space;
    jpeg_start_decompress(&info);
    if (static_cast<int>(info.output_width) != out.cols || static_cast<int>(info.output_height) != out.rows) {
        jpeg_destroy_decompress(&info);
        std::snprintf(message, sizeof message, "the decoded size is not the header's");
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[16];
        const int n = std::min<int>(16, static_cast<int>(info.output_height - info.output_scanline));
        for (int i = 0; i < n; ++i)
            rows[i] = out.ptr<std::uint8_t>(static_cast<int>(info.output_scanline) + i);
        jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(n));
    }
    // Every row is in; what follows the last of them (the end marker) is not
    // needed for the picture.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

std::optional<JpegStream> encodeJpegStream(const PixelView& pixels, double compressionQuality,
                                           const RowsArriving* rowsArriving, std::string* error) {
    const bool gray = pixels.format == PixelFormat::oneComponent8;
    if (!pixels.isValid() || !(gray || pixels.format == PixelFormat::bgra8)) {
        if (error) *error = "JPEG encoding needs BGRA or one-component 8-bit pixels";
        return std::nullopt;
    }
    const double q =
        std::isfinite(compressionQuality) ? std::min(1.0, std::max(0.0, compressionQuality)) : 0.9;
    const int quality = std::max(1, static_cast<int>(std::lround(q * 100)));
    // One buffer of the worst-case size, so the encoder never grows (and
    // copies) its output as it goes; pages it does not reach are never touched.
    const int subsampling = gray ? TJSAMP_GRAY : TJSAMP_420;
    const unsigned long bound = tjBufSize(pixels.width, pixels.height, subsampling);
    unsigned char* jpeg =
        bound <= static_cast<unsigned long>(INT_MAX) ? tjAlloc(static_cast<int>(bound)) : nullptr;
    unsigned long jpegSize = jpeg ? bound : 0;
    bool coded = false;
    if (jpegCodedInBlocks(quality)) {
        coded = jpeg && encodeJpegBlocks(pixels, gray, quality, rowsArriving, jpeg, jpegSize, error);
    } else if (rowsArriving) {
        coded = jpeg && encodeRowsAsTheyArrive(pixels, gray, quality, *rowsArriving, jpeg, jpegSize, error);
    } else if (Handle tj(tjInitCompress()); !tj.h) {
        if (error) *error = "cannot start the JPEG encoder";
    } else {
        coded = tjCompress2(tj.h, pixels.data, pixels.width, static_cast<int>(pixels.bytesPerRow),
                            pixels.height, gray ? TJPF_GRAY : TJPF_BGRX, &jpeg, &jpegSize, subsampling,
                            quality, jpeg ? TJFLAG_NOREALLOC : 0) == 0;
        if (!coded && error) *error = "JPEG encoding failed: " + turboError(tj.h);
    }
    if (!coded) {
        tjFree(jpeg);
        return std::nullopt;
    }
    return JpegStream{{jpeg, tjFree}, jpegSize};
}

std::optional<foundation::Data> assembleJpeg(const JpegStream& stream, const JpegEncodeOptions& options,
                                             std::string* error) {
    const unsigned char* jpeg = stream.bytes.get();
    const std::size_t jpegSize = stream.size;
    // Our segments go right after the start of image, in place of the encoder's JFIF header.
    std::size_t rest = 2;
    if (jpegSize > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) {
        const std::size_t len = (std::size_t(jpeg[4]) << 8) | jpeg[5];
        if (len >= 2 && rest + 2 + len <= jpegSize && std::memcmp(jpeg + 6, "JFIF", 4) == 0) rest += 2 + len;
    }
    std::size_t extra = 0;
    for (const auto& [m, p] : options.segments)
        extra += p.size() + 4;
    for (const auto& [m, p] : options.trailingSegments)
        extra += p.size() + 4;
    if (options.iccProfile)
        extra += options.iccProfile->size() + 18 * (options.iccProfile->size() / kICCChunk + 1);
    foundation::Data out;
    out.reserve(jpegSize + extra + options.appendCapacity);
    out.push_back(0xFF);
    out.push_back(0xD8);
    for (const auto& [marker, payload] : options.segments) {
        if (payload.size() > kMaxSegmentPayload) {
            if (error) *error = "a JPEG metadata segment is larger than 64 KB";
            return std::nullopt;
        }
        appendSegment(out, marker, payload.data(), payload.size());
    }
    if (options.iccProfile && !options.iccProfile->empty()) appendICC(out, *options.iccProfile);
    for (const auto& [marker, payload] : options.trailingSegments) {
        if (payload.size() > kMaxSegmentPayload) {
            if (error) *error = "a JPEG metadata segment is larger than 64 KB";
            return std::nullopt;
        }
        appendSegment(out, marker, payload.data(), payload.size());
    }
    out.insert(out.end(), jpeg + rest, jpeg + jpegSize);
    return out;
}

std::optional<foundation::Data> encodeJpeg(const PixelView& pixels, const JpegEncodeOptions& options,
                                           std::string* error) {
    auto stream = encodeJpegStream(pixels, options.quality, options.rowsArriving, error);
    if (!stream) return std::nullopt;
    return assembleJpeg(*stream, options, error);
}

std::size_t jpegSizeBound(int width, int height, bool gray) {
    return tjBufSize(width, height, gray ? TJSAMP_GRAY : TJSAMP_420);
}

std::optional<JpegHeader> readJpegHeader(const std::uint8_t* data, std::size_t size, std::string* error) {
    Handle tj(tjInitDecompress());
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (!tj.h || size > 0xffffffffUL ||
        tjDecompressHeader3(tj.h, data, static_cast<unsigned long>(size), &w, &h, &subsampling,
                            &colorspace) != 0) {
        if (error)
            *error = std::string("unreadable JPEG header: ") + (tj.h ? turboError(tj.h) : "no decoder");
        return std::nullopt;
    }
    if (w <= 0 || h <= 0) {
        if (error) *error = "JPEG header gives no image size";
        return std::nullopt;
    }
    return JpegHeader{w, h, colorspace == TJCS_GRAY, colorspace == TJCS_CMYK || colorspace == TJCS_YCCK};
}

std::optional<cv::Mat> decodeJpeg(const std::uint8_t* data, std::size_t size, int minSide, bool keepGray,
                                  std::uint64_t maxPixels, std::string* error, cv::MatAllocator* allocator) {
    auto header = readJpegHeader(data, size, error);
    if (!header) return std::nullopt;
    int w = header->width, h = header->height;
    int eighths = 8;
    if (minSide > 0) {
        int count = 0;
        tjscalingfactor* factors = tjGetScalingFactors(&count);
        // The smallest factor that still keeps the longer side at least minSide.
        int bestW = w, bestH = h;
        for (int i = 0; factors && i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom) continue;
            const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
            if (std::max(sw, sh) >= minSide && std::uint64_t(sw) * sh < std::uint64_t(bestW) * bestH) {
                bestW = sw, bestH = sh;
                eighths = 8 % f.denom == 0 ? f.num * (8 / f.denom) : 0;
            }
        }
        w = bestW, h = bestH;
    }
    if (std::uint64_t(w) * std::uint64_t(h) > maxPixels) {
        if (error)
            *error = "image too large to decode (" + std::to_string(header->width) + " × " +
                     std::to_string(header->height) + ")";
        return std::nullopt;
    }
    const bool gray = header->isGray && keepGray;
    const bool cmyk = header->isCMYK;
    cv::Mat out;
    out.allocator = allocator;
    out.create(h, w, gray ? CV_8UC1 : CV_8UC4);
    // Progressive streams (found out inside) and the rarer kinds take the one-piece way.
    if (!gray && !cmyk && !header->isGray && decodeInBands(data, size, eighths, out)) return out;
    char message[JMSG_LENGTH_MAX];
    if (eighths < 1 || eighths > 8 ||
        !decodeWhole(data, size, eighths, gray ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_EXT_BGRA), out,
                     maxPixels, message)) {
        if (error) *error = std::string("JPEG data cannot be decoded: ") + message;
        return std::nullopt;
    }
    if (cmyk) {
        // Inverted (Adobe) CMYK to RGB, without colour management.
        for (int r = 0; r < h; ++r) {
            std::uint8_t* p = out.ptr<std::uint8_t>(r);
            for (int x = 0; x < w; ++x, p += 4) {
                const int c = p[0], m = p[1], y = p[2], k = p[3];
                p[0] = static_cast<std::uint8_t>(y * k / 255);
                p[1] = static_cast<std::uint8_t>(m * k / 255);
                p[2] = static_cast<std::uint8_t>(c * k / 255);
                p[3] = 255;
            }
        }
    }
    return out;
}

} // namespace image::internal
