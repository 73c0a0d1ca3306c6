/*
 * Packs one HEIC encoding job, header, pixel planes and metadata, into a single contiguous block
 * and turns such a block into the bytes of a HEIC file through libheif. A caller asks heicJobSize
 * for the length, has layOutHeicJob write the header into a block of that length, fills the planes
 * and metadata at the returned pointers, and only then passes the block to encodeHeicJob. Both
 * ends take their offsets from layoutOf, so the encoder can recompute them from the header's shape
 * and refuse a block that disagrees.
 */
#include "platform/image/internal/HeicEncodeJob.h"

#include "platform/image/internal/LibheifHandles.h"

#include <libheif/heif.h>

#include <cstring>
#include <limits>

namespace image::internal {

namespace {

constexpr std::uint32_t kJobMagic = 0x4a434856; // "VHCJ"
// Includes the terminating zero, so a preset or tune name holds at most 31 characters.
constexpr std::size_t kNameSize = 32;

// The offset counts bytes from the start of the block, never an address, so the block can be read
// wherever it is mapped or copied.
struct Section {
    std::uint64_t offset;
    std::uint64_t size;
};

// The block's first bytes. Both sides are built from the same source, so
// the layout needs no versioning beyond the magic.
struct Header {
    std::uint32_t magic;
    std::int32_t width, height, monochrome, bitDepth, quality, lossless, workaround, orientation, primaries,
        threads;
    char preset[kNameSize];
    char tune[kNameSize];
    Section plane[3];
    std::uint64_t stride[3];
    Section icc, exif, xmp;
    // Bytes up to the aligned end of the last section; the block handed to encodeHeicJob may be
    // longer but not shorter.
    std::uint64_t total;
};

// Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, 65 gives 128.
constexpr std::size_t align(std::size_t n) {
    return (n + 63) & ~std::size_t(63);
}

struct Layout {
    Section plane[3]{};
    std::uint64_t stride[3]{};
    Section icc{}, exif{}, xmp{};
    std::size_t total = 0;
};

// Places the header, then the planes, then ICC, EXIF and XMP, each at a 64-byte boundary; nothing
// for a shape it refuses. Colour is accepted only at 8 bits, monochrome from 8 to 16.
std::optional<Layout> layoutOf(const HeicJobShape& s) {
    constexpr int kMaxSide = 1 << 16;
    if (s.width <= 0 || s.height <= 0 || s.width > kMaxSide || s.height > kMaxSide || s.bitDepth < 8 ||
        s.bitDepth > 16 || (!s.monochrome && s.bitDepth != 8) || s.preset.size() >= kNameSize ||
        s.tune.size() >= kNameSize)
        return std::nullopt;
    Layout l;
    std::size_t at = align(sizeof(Header));
    const std::size_t sample = s.bitDepth > 8 ? 2 : 1;
    const int planes = s.monochrome ? 1 : 3;
    for (int i = 0; i < planes; ++i) {
        // Chroma is halved rounding up, so odd sizes keep their last column and row: a 5 × 3 image
        // has a 15-byte luma plane and two chroma planes of 3 × 2, 6 bytes each.
        const std::size_t w = i == 0 ? s.width : (s.width + 1) / 2;
        const std::size_t h = i == 0 ? s.height : (s.height + 1) / 2;
        // Rows are packed without padding; samples deeper than 8 bits take two bytes each.
        l.stride[i] = w * sample;
        l.plane[i] = {at, l.stride[i] * h};
        at = align(at + l.plane[i].size);
    }
    // An empty section does not move the position on, so it shares its offset with the section
    // after it. Sizes, not offsets, tell whether one is present.
    for (auto [section, size] : {std::pair{&l.icc, s.iccSize}, {&l.exif, s.exifSize}, {&l.xmp, s.xmpSize}}) {
        if (size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        *section = {at, size};
        at = align(at + size);
    }
    l.total = at;
    return l;
}

// The zero fill and the limit of 31 characters keep the copy terminated.
void copyName(char (&to)[kNameSize], const std::string& from) {
    std::memset(to, 0, kNameSize);
    std::memcpy(to, from.data(), std::min(from.size(), kNameSize - 1));
}

bool check(heif_error e, std::string* error, const char* what) {
    if (e.code == heif_error_Ok) return true;
    if (error) *error = std::string(what) + ": " + (e.message ? e.message : "libheif error");
    return false;
}

// Returns false so that callers can write it before a comma and std::nullopt, setting the error
// and leaving in one statement.
bool fail(std::string* error, const char* what) {
    if (error) *error = what;
    return false;
}

struct ContextPtr {
    heif_context* p = heif_context_alloc();
    ~ContextPtr() { heif_context_free(p); }
};
struct OptionsPtr {
    heif_encoding_options* p = heif_encoding_options_alloc();
    ~OptionsPtr() { heif_encoding_options_free(p); }
};
struct NclxPtr {
    heif_color_profile_nclx* p = heif_nclx_color_profile_alloc();
    ~NclxPtr() { heif_nclx_color_profile_free(p); }
};

// libheif may deliver the file in several pieces; each is appended to the vector that
// encodeHeicJob passes as userdata.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

bool configureEncoder(heif_encoder* enc, const Header& h, std::string* error) {
    if (!check(heif_encoder_set_lossy_quality(enc, h.quality), error, "HEVC quality") ||
        !check(heif_encoder_set_parameter_string(enc, "chroma", "420"), error, "HEVC chroma"))
        return false;
    if (h.preset[0] &&
        !check(heif_encoder_set_parameter_string(enc, "preset", h.preset), error, "HEVC preset"))
        return false;
    if (h.tune[0] && !check(heif_encoder_set_parameter_string(enc, "tune", h.tune), error, "HEVC tune"))
        return false;
    // Zero or less leaves the size of x265's thread pool to its own default.
    if (h.threads > 0) {
        const std::string n = std::to_string(h.threads);
        if (!check(heif_encoder_set_parameter_string(enc, "x265:pools", n.c_str()), error, "HEVC threads"))
            return false;
    }
    return !h.lossless || check(heif_encoder_set_lossless(enc, 1), error, "HEVC lossless");
}

} // namespace

// Zero means the shape is refused; an accepted one is never zero, as the header alone takes space.
std::size_t heicJobSize(const HeicJobShape& shape) {
    const auto l = layoutOf(shape);
    return l ? l->total : 0;
}

// Writes only the header; the block must hold heicJobSize(s) bytes. A refused shape leaves it
// untouched and returns empty parts.
HeicJobParts layOutHeicJob(std::uint8_t* block, const HeicJobShape& s) {
    HeicJobParts parts;
    const auto l = layoutOf(s);
    if (!l) return parts;
    Header h{};
    h.magic = kJobMagic;
    h.width = s.width;
    h.height = s.height;
    h.monochrome = s.monochrome;
    h.bitDepth = s.bitDepth;
    h.quality = s.quality;
    h.lossless = s.lossless;
    h.workaround = s.compatibilityWorkaround;
    h.orientation = s.orientation;
    h.primaries = s.colourPrimaries;
    h.threads = s.threads;
    copyName(h.preset, s.preset);
    copyName(h.tune, s.tune);
    for (int i = 0; i < 3; ++i) {
        h.plane[i] = l->plane[i];
        h.stride[i] = l->stride[i];
        // Monochrome jobs have no chroma, so those two entries of the result keep their defaults.
        if (l->plane[i].size) {
            parts.plane[i] = block + l->plane[i].offset;
            parts.stride[i] = l->stride[i];
        }
    }
    h.icc = l->icc;
    h.exif = l->exif;
    h.xmp = l->xmp;
    h.total = l->total;
    std::memcpy(block, &h, sizeof h);
    parts.icc = block + l->icc.offset;
    parts.exif = block + l->exif.offset;
    parts.xmp = block + l->xmp.offset;
    return parts;
}

std::optional<std::vector<std::uint8_t>> encodeHeicJob(const std::uint8_t* block, std::size_t size,
                                                       std::string* error) {
    Header h{};
    if (size < sizeof h) return fail(error, "HEIC job: too short"), std::nullopt;
    // From here on the copy is used, which avoids alignment demands on the block and means the
    // values checked are the values used.
    std::memcpy(&h, block, sizeof h);
    // The names become std::strings below, so they must end inside their arrays whatever the block
    // holds.
    h.preset[kNameSize - 1] = h.tune[kNameSize - 1] = 0;
    // The layout is recomputed from the shape and must agree with what the block says.
    HeicJobShape shape{h.width,         h.height,          h.monochrome != 0, h.bitDepth,  h.quality,
                       h.lossless != 0, h.workaround != 0, h.orientation,     h.primaries, h.preset,
                       h.tune,          h.threads,         h.icc.size,        h.exif.size, h.xmp.size};
    const auto l = layoutOf(shape);
    // With equal offsets, sizes and total, and a total within the given size, every later read
    // stays inside the block.
    bool agrees = h.magic == kJobMagic && l && l->total == h.total && h.total <= size;
    for (int i = 0; agrees && i < 3; ++i)
        agrees = l->plane[i].offset == h.plane[i].offset && l->plane[i].size == h.plane[i].size &&
                 l->stride[i] == h.stride[i];
    agrees = agrees && l->icc.offset == h.icc.offset && l->exif.offset == h.exif.offset &&
             l->xmp.offset == h.xmp.offset;
    if (!agrees) return fail(error, "HEIC job: malformed"), std::nullopt;

    // Declared first and so destroyed last, after the encoder, image and handle obtained through
    // it.
    ContextPtr ctx;
    EncoderPtr enc;
    if (!check(heif_context_get_encoder_for_format(ctx.p, heif_compression_HEVC, &enc.p), error,
               "HEVC encoder") ||
        !configureEncoder(enc.p, h, error))
        return std::nullopt;

    ImagePtr img;
    const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int planes = shape.monochrome ? 1 : 3;
    if (!check(heif_image_create(h.width, h.height,
                                 shape.monochrome ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                 shape.monochrome ? heif_chroma_monochrome : heif_chroma_420, &img.p),
               error, "HEIC image"))
        return std::nullopt;
    for (int i = 0; i < planes; ++i) {
        const int w = i == 0 ? h.width : (h.width + 1) / 2;
        const int rows = i == 0 ? h.height : (h.height + 1) / 2;
        if (!check(heif_image_add_plane(img.p, channels[i], w, rows, h.bitDepth), error, "HEIC plane"))
            return std::nullopt;
        int stride = 0;
        std::uint8_t* to = heif_image_get_plane(img.p, channels[i], &stride);
        const std::uint8_t* from = block + h.plane[i].offset;
        // Copied row by row because libheif picks its own stride, which can be wider than the
        // packed rows of the block.
        for (int r = 0; r < rows; ++r)
            std::memcpy(to + static_cast<std::size_t>(r) * stride, from + r * h.stride[i], h.stride[i]);
    }

    // The options only point to this profile, so it is declared before them and outlives them.
    NclxPtr nclx;
    OptionsPtr options;
    options.p->macOS_compatibility_workaround = h.workaround != 0;
    // Primaries of 0 mean no colour description: the ICC section is then ignored too, even when it
    // has bytes.
    if (h.primaries != 0) {
        heif_nclx_color_profile_set_color_primaries(nclx.p, static_cast<std::uint16_t>(h.primaries));
        // In the standard nclx code points 13 is the sRGB transfer and 6 the BT.601 matrix. With
        // the full-range flag they must match how the plane samples were made, or decoders show
        // wrong colours.
        heif_nclx_color_profile_set_transfer_characteristics(nclx.p, 13);
        heif_nclx_color_profile_set_matrix_coefficients(nclx.p, 6);
        nclx.p->full_range_flag = 1;
        if (!check(heif_image_set_nclx_color_profile(img.p, nclx.p), error, "HEIC colour") ||
            !check(heif_image_set_raw_color_profile(img.p, "prof", block + h.icc.offset, h.icc.size), error,
                   "HEIC ICC profile"))
            return std::nullopt;
        // Without this libheif would not keep both descriptions, and readers that understand only
        // one of them could miss it.
        options.p->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
        options.p->output_nclx_profile = nclx.p;
    }
    // Values outside 1 to 8, such as 0 or 9, fall back to 1, upright.
    options.p->image_orientation =
        static_cast<heif_orientation>(h.orientation >= 1 && h.orientation <= 8 ? h.orientation : 1);

    HandlePtr handle;
    if (!check(heif_context_encode_image(ctx.p, img.p, enc.p, options.p, &handle.p), error, "encoding HEIC"))
        return std::nullopt;
    // Metadata attaches to the encoded image's handle, so it can only be added after encoding and
    // must be in place before the file is written.
    if (h.exif.size && !check(heif_context_add_exif_metadata(ctx.p, handle.p, block + h.exif.offset,
                                                             static_cast<int>(h.exif.size)),
                              error, "HEIC EXIF"))
        return std::nullopt;
    if (h.xmp.size && !check(heif_context_add_XMP_metadata(ctx.p, handle.p, block + h.xmp.offset,
                                                           static_cast<int>(h.xmp.size)),
                             error, "HEIC XMP"))
        return std::nullopt;
    std::vector<std::uint8_t> out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendTo;
    if (!check(heif_context_write(ctx.p, &writer, &out), error, "writing HEIC")) return std::nullopt;
    return out;
}

} // namespace image::internal
