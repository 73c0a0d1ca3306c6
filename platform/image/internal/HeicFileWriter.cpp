#include "platform/image/internal/FileWriters.h"

#include "platform/image/AuxiliaryDataInfo.h"
#include "platform/image/HeicHandOff.h"
#include "platform/image/internal/HeicEncoderHelper.h"
#include "platform/image/internal/HeifContainer.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>

namespace image::internal {

namespace {

constexpr int kAuxiliaryQuality = 90;

std::atomic<HeicEncoderService*> fileService{nullptr};
std::atomic<HeicHandOffHook> handOffHook{nullptr};

HeicEncoderService& service() {
    HeicEncoderService* set = fileService.load();
    return set ? *set : HeicEncoderService::shared();
}

// A helper's encoder peaks at some 15 bytes a pixel of its picture by PSS
// (0.7 GB for a 48 MP one), twice as much where its samples take 16 bits.
constexpr std::size_t kEncoderBytesPerPixel = 16;

std::size_t encoderBytes(std::size_t mainPixels, const std::vector<AuxiliaryPlane>& auxiliaries) {
    std::size_t bytes = mainPixels * kEncoderBytesPerPixel;
    for (const AuxiliaryPlane& aux : auxiliaries)
        bytes += aux.plane.total() * kEncoderBytesPerPixel * (aux.bitDepth > 8 ? 2 : 1);
    return bytes;
}

HeicJobShape jobShape(int width, int height, int quality, const HeicEncoderSettings& s) {
    HeicJobShape shape;
    shape.width = width;
    shape.height = height;
    shape.quality = quality;
    shape.preset = s.preset;
    shape.tune = s.tune;
    shape.threads = s.threads;
    return shape;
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
    HeicJobShape shape = jobShape(plane.cols, plane.rows, kAuxiliaryQuality, s);
    shape.monochrome = true;
    shape.bitDepth = deep ? aux.bitDepth : 8;
    shape.lossless = deep;
    // A clean-aperture crop rather than a grid wrapper for sizes the encoder pads:
    // a single coded item is what gets merged.
    shape.compatibilityWorkaround = false;
    HeicJobBlock job(shape);
    if (job.valid()) {
        const HeicJobParts& parts = job.parts();
        for (int r = 0; r < plane.rows; ++r)
            std::memcpy(parts.plane[0] + r * parts.stride[0], plane.ptr(r), parts.stride[0]);
    }
    return service().encode(job, error);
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

void setHeicFileEncoderService(HeicEncoderService* service) { fileService.store(service); }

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

std::optional<foundation::Data> writeHeicFile(WriteRequest request, const HeicEncoderSettings& settings,
                                              std::string* error) {
    const Bitmap& bitmap = *request.image;
    const bool gray = bitmap.layout() == BitmapLayout::gray8;
    const double q = std::isfinite(request.quality) ? std::min(1.0, std::max(0.0, request.quality)) : 0.9;
    const int w = bitmap.width(), h = bitmap.height();
    HeicJobShape shape = jobShape(w, h, static_cast<int>(std::lround(q * 100)), settings);
    shape.monochrome = gray;
    shape.orientation = request.orientation >= 1 && request.orientation <= 8 ? request.orientation : 1;
    ColorSpace space = ColorSpace::sRGB();
    if (!gray) {
        space = bitmap.colorSpace().value_or(ColorSpace::sRGB());
        shape.colourPrimaries = space.kind() == ColorSpace::Kind::displayP3
                                    ? 12
                                    : (space.kind() == ColorSpace::Kind::icc ? 2 : 1);
        shape.iccSize = space.iccProfile().size();
    }
    shape.exifSize = request.exif.size();
    shape.xmpSize = request.xmp.size();
    // The planes are made where the encoder reads them.
    HeicJobBlock job(shape);
    // The picture goes to encoders in processes of their own, which cannot
    // reuse what the program keeps for its next photo: that is given back
    // from here on, while the planes are made.
    if (const HeicHandOffHook hook = handOffHook.load())
        hook(encoderBytes(static_cast<std::size_t>(w) * h, request.auxiliaries));
    if (job.valid()) {
        const HeicJobParts& parts = job.parts();
        const PixelView pixels = bitmap.view();
        if (gray)
            for (int r = 0; r < h; ++r)
                std::memcpy(parts.plane[0] + r * parts.stride[0], pixels.data + r * pixels.bytesPerRow, w);
        else
            bgrxToYCbCr420(pixels, parts.plane[0], static_cast<int>(parts.stride[0]), parts.plane[1],
                           static_cast<int>(parts.stride[1]), parts.plane[2],
                           static_cast<int>(parts.stride[2]));
        if (shape.iccSize) std::memcpy(parts.icc, space.iccProfile().data(), shape.iccSize);
        if (shape.exifSize) std::memcpy(parts.exif, request.exif.data(), shape.exifSize);
        if (shape.xmpSize) std::memcpy(parts.xmp, request.xmp.data(), shape.xmpSize);
    }
    // The planes hold the picture now, and the encoders read only them: the
    // picture goes (a 48 MP one is 197 MB) while they code it for seconds,
    // wherever this was its last holder. `bitmap` is not read after this.
    request.image.reset();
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
    auto file = service().encode(job, error);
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

namespace image {

void setHeicHandOffHook(HeicHandOffHook hook) { internal::handOffHook.store(hook); }

} // namespace image
