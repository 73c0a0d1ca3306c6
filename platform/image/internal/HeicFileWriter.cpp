#include "platform/image/internal/FileWriters.h"

#include "platform/image/AuxiliaryDataInfo.h"
#include "platform/image/internal/HeifContainer.h"
#include "platform/image/internal/LibheifHandles.h"

#include <libheif/heif.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <future>
#include <memory>

namespace image::internal {

namespace {

constexpr int kAuxiliaryQuality = 90;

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

bool check(heif_error e, std::string* error, const char* what) {
    if (e.code == heif_error_Ok) return true;
    if (error) *error = std::string(what) + ": " + (e.message ? e.message : "libheif error");
    return false;
}

heif_error writeToVector(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<foundation::Data*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::optional<foundation::Data> writeContext(heif_context* ctx, std::string* error) {
    foundation::Data out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = writeToVector;
    if (!check(heif_context_write(ctx, &writer, &out), error, "writing HEIC")) return std::nullopt;
    return out;
}

bool configureEncoder(heif_encoder* enc, int quality, const HeicEncoderSettings& s, std::string* error) {
    if (!check(heif_encoder_set_lossy_quality(enc, quality), error, "HEVC quality") ||
        !check(heif_encoder_set_parameter_string(enc, "chroma", "420"), error, "HEVC chroma"))
        return false;
    if (!s.preset.empty() &&
        !check(heif_encoder_set_parameter_string(enc, "preset", s.preset.c_str()), error, "HEVC preset"))
        return false;
    if (!s.tune.empty() &&
        !check(heif_encoder_set_parameter_string(enc, "tune", s.tune.c_str()), error, "HEVC tune"))
        return false;
    if (s.threads > 0) {
        const std::string n = std::to_string(s.threads);
        if (!check(heif_encoder_set_parameter_string(enc, "x265:pools", n.c_str()), error, "HEVC threads"))
            return false;
    }
    return true;
}

std::uint8_t clampByte(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One monochrome HEVC image in a file of its own, for merging. A deeper
// plane (a float map's) is coded without loss, so its steps survive.
std::optional<foundation::Data> encodePlane(const AuxiliaryPlane& aux, const HeicEncoderSettings& s,
                                            std::string* error) {
    const cv::Mat& plane = aux.plane;
    const bool deep = plane.type() == CV_16UC1;
    const int bits = deep ? aux.bitDepth : 8;
    ContextPtr ctx;
    EncoderPtr enc;
    if (!check(heif_context_get_encoder_for_format(ctx.p, heif_compression_HEVC, &enc.p), error,
               "HEVC encoder") ||
        !configureEncoder(enc.p, kAuxiliaryQuality, s, error) ||
        (deep && !check(heif_encoder_set_lossless(enc.p, 1), error, "HEVC lossless")))
        return std::nullopt;
    ImagePtr img;
    if (!check(heif_image_create(plane.cols, plane.rows, heif_colorspace_monochrome, heif_chroma_monochrome,
                                 &img.p),
               error, "auxiliary image") ||
        !check(heif_image_add_plane(img.p, heif_channel_Y, plane.cols, plane.rows, bits), error,
               "auxiliary plane"))
        return std::nullopt;
    int stride = 0;
    std::uint8_t* y = heif_image_get_plane(img.p, heif_channel_Y, &stride);
    const std::size_t rowBytes = static_cast<std::size_t>(plane.cols) * (deep ? 2 : 1);
    for (int r = 0; r < plane.rows; ++r)
        std::memcpy(y + static_cast<std::size_t>(r) * stride, plane.ptr(r), rowBytes);
    // A clean-aperture crop rather than a grid wrapper for sizes the encoder pads:
    // a single coded item is what gets merged.
    OptionsPtr options;
    options.p->macOS_compatibility_workaround = 0;
    if (!check(heif_context_encode_image(ctx.p, img.p, enc.p, options.p, nullptr), error,
               "encoding auxiliary image"))
        return std::nullopt;
    return writeContext(ctx.p, error);
}

bool mergeAuxiliary(HeifContainer& main, const foundation::Data& auxFile, const AuxiliaryPlane& aux,
                    std::string* error) {
    auto parsed = parseHeif(auxFile.data(), auxFile.size(), error);
    if (!parsed) return false;
    const HeifItem* source = parsed->item(parsed->primaryID);
    if (!source || source->constructionMethod != 0 || source->data.empty()) {
        if (error) *error = "encoded auxiliary image has no data";
        return false;
    }
    const std::uint32_t id = main.maxItemID() + 1;
    HeifItem item;
    item.id = id;
    item.type = source->type;
    item.hidden = true;
    item.infe = makeItemInfoEntry(id, source->type, true);
    item.data = source->data;
    main.items.push_back(std::move(item));

    std::vector<HeifAssociation> list;
    for (const HeifAssociation& a : parsed->associations[parsed->primaryID]) {
        const std::uint32_t t = parsed->propertyType(a.property);
        if (t == 0 || t == boxType("irot") || t == boxType("imir")) continue;
        main.properties.push_back(parsed->properties[a.property - 1]);
        list.push_back({static_cast<std::uint16_t>(main.properties.size()), a.essential});
    }
    const char* urn = aux.type == AuxiliaryDataType::portraitEffectsMatte
                          ? kAuxiliaryTypeURNPortraitEffectsMatte
                          : kAuxiliaryTypeURNDepth;
    main.properties.push_back(makeAuxiliaryTypeProperty(urn));
    list.push_back({static_cast<std::uint16_t>(main.properties.size()), true});
    // The map is stored like the photo, so it turns like the photo.
    for (const HeifAssociation& a : main.associations[main.primaryID]) {
        const std::uint32_t t = main.propertyType(a.property);
        if (t == boxType("irot") || t == boxType("imir")) list.push_back(a);
    }
    if (main.properties.size() > 0x7fff) {
        if (error) *error = "too many HEIF properties";
        return false;
    }
    main.associations[id] = std::move(list);
    main.references.push_back({boxType("auxl"), id, {main.primaryID}});

    const foundation::Data packet = aux.xmp.xmpData();
    if (!packet.empty()) {
        const std::uint32_t xmpID = id + 1;
        HeifItem xmp;
        xmp.id = xmpID;
        xmp.type = boxType("mime");
        xmp.contentType = "application/rdf+xml";
        xmp.infe = makeItemInfoEntry(xmpID, xmp.type, false, xmp.contentType);
        xmp.data = packet;
        main.items.push_back(std::move(xmp));
        main.references.push_back({boxType("cdsc"), xmpID, {id}});
    }
    return true;
}

} // namespace

void bgrxToYCbCr420(const PixelView& p, std::uint8_t* yPlane, int yStride, std::uint8_t* cbPlane,
                    int cbStride, std::uint8_t* crPlane, int crStride) {
    const int w = p.width, h = p.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Fixed point (16 bits) BT.601 full range.
    cv::parallel_for_(cv::Range(0, ch), [&](const cv::Range& range) {
        for (int cy = range.start; cy < range.end; ++cy) {
            const int r0 = 2 * cy, r1 = std::min(h - 1, r0 + 1);
            const std::uint8_t* row[2] = {p.data + static_cast<std::size_t>(r0) * p.bytesPerRow,
                                          p.data + static_cast<std::size_t>(r1) * p.bytesPerRow};
            std::uint8_t* yRow[2] = {yPlane + static_cast<std::size_t>(r0) * yStride,
                                     yPlane + static_cast<std::size_t>(r1) * yStride};
            for (int k = 0; k < 2; ++k) {
                if (k == 1 && r1 == r0) break;
                const std::uint8_t* s = row[k];
                std::uint8_t* yo = yRow[k];
                for (int x = 0; x < w; ++x) {
                    const int b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
                    yo[x] = static_cast<std::uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
                }
            }
            std::uint8_t* cbo = cbPlane + static_cast<std::size_t>(cy) * cbStride;
            std::uint8_t* cro = crPlane + static_cast<std::size_t>(cy) * crStride;
            for (int cx = 0; cx < cw; ++cx) {
                const int x0 = 2 * cx, x1 = std::min(w - 1, x0 + 1);
                int b = 0, g = 0, r = 0;
                for (const std::uint8_t* s : row)
                    for (int x : {x0, x1})
                        b += s[4 * x], g += s[4 * x + 1], r += s[4 * x + 2];
                // Sums of four: shift two more bits.
                cbo[cx] = clampByte(((-11059 * r - 21709 * g + 32768 * b + (1 << 17)) >> 18) + 128);
                cro[cx] = clampByte(((32768 * r - 27439 * g - 5329 * b + (1 << 17)) >> 18) + 128);
            }
        }
    });
}

std::optional<foundation::Data> writeHeicFile(const WriteRequest& request,
                                              const HeicEncoderSettings& settings, std::string* error) {
    const Bitmap& bitmap = *request.image;
    const bool gray = bitmap.layout() == BitmapLayout::gray8;
    // libheif cannot write auxiliary images yet: each is encoded on its own, beside
    // the primary, and merged into the file afterwards.
    struct Encoded {
        std::optional<foundation::Data> file;
        std::string error;
    };
    std::vector<std::future<Encoded>> pending;
    for (const AuxiliaryPlane& aux : request.auxiliaries)
        pending.push_back(std::async(std::launch::async, [&aux, &settings] {
            Encoded e;
            e.file = encodePlane(aux, settings, &e.error);
            return e;
        }));
    ContextPtr ctx;
    EncoderPtr enc;
    const double q = std::isfinite(request.quality) ? std::min(1.0, std::max(0.0, request.quality)) : 0.9;
    if (!check(heif_context_get_encoder_for_format(ctx.p, heif_compression_HEVC, &enc.p), error,
               "HEVC encoder") ||
        !configureEncoder(enc.p, static_cast<int>(std::lround(q * 100)), settings, error))
        return std::nullopt;

    ImagePtr img;
    const int w = bitmap.width(), h = bitmap.height();
    const PixelView pixels = bitmap.view();
    if (gray) {
        if (!check(heif_image_create(w, h, heif_colorspace_monochrome, heif_chroma_monochrome, &img.p), error,
                   "HEIC image") ||
            !check(heif_image_add_plane(img.p, heif_channel_Y, w, h, 8), error, "HEIC plane"))
            return std::nullopt;
        int stride = 0;
        std::uint8_t* y = heif_image_get_plane(img.p, heif_channel_Y, &stride);
        for (int r = 0; r < h; ++r)
            std::memcpy(y + static_cast<std::size_t>(r) * stride, pixels.data + r * pixels.bytesPerRow, w);
    } else {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        if (!check(heif_image_create(w, h, heif_colorspace_YCbCr, heif_chroma_420, &img.p), error,
                   "HEIC image") ||
            !check(heif_image_add_plane(img.p, heif_channel_Y, w, h, 8), error, "HEIC plane") ||
            !check(heif_image_add_plane(img.p, heif_channel_Cb, cw, ch, 8), error, "HEIC plane") ||
            !check(heif_image_add_plane(img.p, heif_channel_Cr, cw, ch, 8), error, "HEIC plane"))
            return std::nullopt;
        int ys = 0, cbs = 0, crs = 0;
        std::uint8_t* y = heif_image_get_plane(img.p, heif_channel_Y, &ys);
        std::uint8_t* cb = heif_image_get_plane(img.p, heif_channel_Cb, &cbs);
        std::uint8_t* cr = heif_image_get_plane(img.p, heif_channel_Cr, &crs);
        bgrxToYCbCr420(pixels, y, ys, cb, cbs, cr, crs);
    }

    NclxPtr nclx;
    OptionsPtr options;
    if (!gray) {
        const ColorSpace space = bitmap.colorSpace().value_or(ColorSpace::sRGB());
        heif_nclx_color_profile_set_color_primaries(nclx.p,
                                                    space.kind() == ColorSpace::Kind::displayP3
                                                        ? 12
                                                        : (space.kind() == ColorSpace::Kind::icc ? 2 : 1));
        heif_nclx_color_profile_set_transfer_characteristics(nclx.p, 13);
        heif_nclx_color_profile_set_matrix_coefficients(nclx.p, 6);
        nclx.p->full_range_flag = 1;
        if (!check(heif_image_set_nclx_color_profile(img.p, nclx.p), error, "HEIC colour") ||
            !check(heif_image_set_raw_color_profile(img.p, "prof", space.iccProfile().data(),
                                                    space.iccProfile().size()),
                   error, "HEIC ICC profile"))
            return std::nullopt;
        options.p->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
        options.p->output_nclx_profile = nclx.p;
    }
    options.p->image_orientation = static_cast<heif_orientation>(
        request.orientation >= 1 && request.orientation <= 8 ? request.orientation : 1);

    HandlePtr handle;
    if (!check(heif_context_encode_image(ctx.p, img.p, enc.p, options.p, &handle.p), error, "encoding HEIC"))
        return std::nullopt;
    if (!request.exif.empty() && !check(heif_context_add_exif_metadata(ctx.p, handle.p, request.exif.data(),
                                                                       static_cast<int>(request.exif.size())),
                                        error, "HEIC EXIF"))
        return std::nullopt;
    if (!request.xmp.empty() && !check(heif_context_add_XMP_metadata(ctx.p, handle.p, request.xmp.data(),
                                                                     static_cast<int>(request.xmp.size())),
                                       error, "HEIC XMP"))
        return std::nullopt;
    auto file = writeContext(ctx.p, error);
    if (!file || (request.auxiliaries.empty() && request.orientation < 5)) return file;

    auto container = parseHeif(file->data(), file->size(), error);
    if (!container) return std::nullopt;
    // libheif 1.15 writes the primary's spatial extent turned by the orientation;
    // the extent describes the stored picture, before any turn.
    if (const std::uint16_t ispe = itemProperty(*container, container->primaryID, boxType("ispe")))
        container->properties[ispe - 1] =
            makeImageSpatialExtentProperty(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Encoded e = pending[i].get();
        if (!e.file) {
            if (error) *error = e.error;
            return std::nullopt;
        }
        if (!mergeAuxiliary(*container, *e.file, request.auxiliaries[i], error)) return std::nullopt;
    }
    return writeHeif(*container, error);
}

} // namespace image::internal
