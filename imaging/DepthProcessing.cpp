/*
 * Turns a depth map or portrait matte into an auxiliary-data record whose pixels line up with the
 * stored photo. processDepth and processPortraitMatte both render through renderAuxiliary, take
 * the unrendered object's record for its type and XMP, then swap in the bytes and description of
 * the new buffer. The depth path first converts to 16-bit disparity and afterwards extends the
 * XMP. Failure is an empty optional; the error string is handed only to the rendering steps, so
 * missing input or a failed conversion leaves it untouched.
 */
#include "imaging/DepthProcessing.h"

#include "imaging/PixelBufferImage.h"
#include "platform/image/Context.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/MetadataTag.h"
#include "platform/image/Orientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using foundation::Dictionary;

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Copies the rows with their padding, so the bytes per row in the description must come from this
// same buffer: 1536 bytes a row over 576 rows gives 884736 bytes. The copy lets the record outlive
// the buffer.
image::AuxiliaryDataInfo recordOf(media::PixelBuffer& buffer) {
    image::AuxiliaryDataInfo info;
    info.dataDescription[image::kAuxiliaryDataDescriptionWidth] = buffer.width();
    info.dataDescription[image::kAuxiliaryDataDescriptionHeight] = buffer.height();
    info.dataDescription[image::kAuxiliaryDataDescriptionBytesPerRow] = buffer.bytesPerRow();
    // Going through the unsigned 32-bit type keeps a code with its top bit set from turning
    // negative when widened.
    info.dataDescription[image::kAuxiliaryDataDescriptionPixelFormat] =
        static_cast<std::int64_t>(static_cast<std::uint32_t>(buffer.pixelFormat()));
    // The base address is only read under the lock. Without one the data stays empty while the
    // description is still filled in.
    media::PixelBufferLock lock(buffer, media::LockFlags::readOnly);
    if (const auto* base = static_cast<const std::uint8_t*>(buffer.baseAddress()))
        info.data.assign(base, base + buffer.bytesPerRow() * static_cast<std::size_t>(buffer.height()));
    return info;
}

// Orients, mirrors and crops the map like the photo and renders it into a
// new buffer of `format` whose extent starts at (0, 0).
media::PixelBufferPtr renderAuxiliary(media::PixelBuffer& source, const AuxiliaryGeometry& geometry,
                                      media::PixelFormat format, std::string* error) {
    auto img = imageFromPixelBuffer(source, std::nullopt, error);
    if (!img) return nullptr;
    const auto orientation = image::fromRaw<image::Orientation>(geometry.orientation);
    // Orientation comes before the mirror: on a map turned by a quarter, mirroring first would
    // flip the other axis of the upright picture.
    const image::Image oriented =
        img->oriented(orientation.value_or(image::Orientation::up)).scaled(geometry.mirrorScale, 1);
    // The crop is worked out on the turned extent, since its shape depends on whether that extent
    // is taller than wide. Its corner need not be at zero after the mirror, so the next step
    // subtracts it: a left edge of -576 moves right by 576.
    const image::Rect rect = auxiliaryCropRect(oriented.extent(), geometry.crop);
    const image::Image placed = oriented.cropped(rect).translated(-rect.minX(), -rect.minY());

    const int width = static_cast<int>(placed.extent().width);
    const int height = static_cast<int>(placed.extent().height);
    auto out = media::PixelBuffer::create(width, height, format);
    if (!out) {
        fail(error, "cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " buffer");
        return nullptr;
    }
    // The view points into the locked buffer, so the lock must last through the render; it ends on
    // return, before the caller reads the buffer in recordOf.
    media::PixelBufferLock lock(*out);
    const image::MutablePixelView view = mutablePixelView(*out);
    const image::Context context;
    if (!context.render(placed, view, image::Rect{0, 0, double(width), double(height)}, std::nullopt, error))
        return nullptr;
    return out;
}

} // namespace

// The adjacent literals join into one unbroken string, built once on the first call; the returned
// reference stays valid afterwards.
const std::string& depthBlurRenderingParameters() {
    // Version 1 of our block: "VTDB", version, then the renderer's defaults
    // (aperture 4.5, focal-plane disparity 0, maximum blur radius 24, aperture
    // range 1.4 to 16, focal length 4.2 mm), zero-padded to 321 bytes.
    static const std::string block =
        "VlREQgEAAAAAAJBAAAAAAAAAwEEzM7M/AACAQWZmhkAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    return block;
}

std::optional<AuxiliaryImage> auxiliaryRepresentation(const media::DepthData& depth) {
    const auto& map = depth.depthDataMap();
    if (!map) return std::nullopt;
    AuxiliaryImage out;
    out.type = media::isDisparity(depth.depthDataType()) ? image::AuxiliaryDataType::disparity
                                                         : image::AuxiliaryDataType::depth;
    out.info = recordOf(*map);
    image::Metadata xmp;
    // The paths below use the prefix, so they are written only once it is registered. Otherwise
    // the record carries no XMP, and processDepth then adds no depth-blur entries either.
    if (xmp.registerNamespace(kDepthDataNamespace, kDepthDataPrefix)) {
        const std::string p = std::string(kDepthDataPrefix) + ":";
        xmp.setValueWithPath(p + "Accuracy", depth.depthDataAccuracy() == media::DepthDataAccuracy::absolute
                                                 ? "absolute"
                                                 : "relative");
        xmp.setValueWithPath(p + "Filtered", depth.isDepthDataFiltered() ? "True" : "False");
        xmp.setValueWithPath(p + "Quality",
                             depth.depthDataQuality() == media::DepthDataQuality::high ? "high" : "low");
        out.info.metadata = std::move(xmp);
    }
    return out;
}

std::optional<AuxiliaryImage> auxiliaryRepresentation(const media::PortraitEffectsMatte& matte) {
    const auto& buffer = matte.mattingImage();
    if (!buffer) return std::nullopt;
    AuxiliaryImage out;
    out.type = image::AuxiliaryDataType::portraitEffectsMatte;
    out.info = recordOf(*buffer);
    return out;
}

// Finds the largest centred rectangle of the crop's shape. For a 768x576 extent and a 16 by 9
// aspect the scale is min(48, 64) = 48, giving 768x432 placed 72 rows in.
image::Rect auxiliaryCropRect(const image::Rect& extent, CropType crop) {
    if (crop == CropType::unknown) return extent;
    const double W = extent.width, H = extent.height;
    const Rect aspect = cropAspectSize(crop, W < H);
    const double a = aspect.width, b = aspect.height;
    // Written as negated comparisons so that NaN, as well as zero or negative sizes, falls back to
    // the whole extent.
    if (!(a > 0) || !(b > 0) || !(W > 0) || !(H > 0)) return extent;
    // The smaller ratio is the one at which both sides fit. The 1e-6 below keeps a product such as
    // 431.9999999 from losing a pixel to floor.
    const double s = std::min(W / a, H / b);
    // Whole pixels, so the render stays an exact copy.
    const double w = std::floor(a * s + 1e-6), h = std::floor(b * s + 1e-6);
    // An odd remainder cannot be split evenly: 145 spare pixels give 72.5, rounded to 73 on one
    // side and 72 on the other.
    return image::Rect{extent.x + std::round((W - w) / 2), extent.y + std::round((H - h) / 2), w, h};
}

std::optional<AuxiliaryImage> processDepth(const media::DepthDataPtr& depth,
                                           const AuxiliaryGeometry& geometry, double photoWidth,
                                           double photoHeight, std::string* error) {
    if (!depth) return std::nullopt;
    // A map already in the target format is used as it is; any other goes through a conversion,
    // which may yield nothing.
    media::DepthDataPtr disparity = depth->depthDataType() == media::PixelFormat::disparityFloat16
                                        ? depth
                                        : depth->converting(media::PixelFormat::disparityFloat16);
    if (!disparity || !disparity->depthDataMap()) return std::nullopt;

    auto buffer =
        renderAuxiliary(*disparity->depthDataMap(), geometry, media::PixelFormat::disparityFloat16, error);
    if (!buffer) return std::nullopt;
    auto record = auxiliaryRepresentation(*disparity);
    if (!record) return std::nullopt;
    // The XMP has to be moved out first, because recordOf returns a record without any and the
    // assignment replaces the whole info.
    auto sourceXMP = std::move(record->info.metadata);
    record->info = recordOf(*buffer);

    if (sourceXMP) {
        image::Metadata xmp = *sourceXMP;
        const std::string d = std::string(kDepthDataPrefix) + ":";
        // The reference size is the written photo's, not the map's; the cast drops any fraction.
        xmp.setValueWithPath(d + "IntrinsicMatrixReferenceWidth", static_cast<std::int64_t>(photoWidth));
        xmp.setValueWithPath(d + "IntrinsicMatrixReferenceHeight", static_cast<std::int64_t>(photoHeight));
        xmp.registerNamespace(kDepthBlurEffectNamespace, kDepthBlurEffectPrefix);
        const std::string b = std::string(kDepthBlurEffectPrefix) + ":";
        // A tag that cannot be created is left out, and the rest of the XMP is still written.
        if (auto tag = image::MetadataTag::create(kDepthBlurEffectNamespace, kDepthBlurEffectPrefix,
                                                  "SimulatedAperture", image::MetadataType::string,
                                                  kSimulatedApertureText))
            xmp.setTagWithPath(b + "SimulatedAperture", *tag);
        if (auto tag = image::MetadataTag::create(kDepthBlurEffectNamespace, kDepthBlurEffectPrefix,
                                                  "RenderingParameters", image::MetadataType::string,
                                                  depthBlurRenderingParameters()))
            xmp.setTagWithPath(b + "RenderingParameters", *tag);
        record->info.metadata = std::move(xmp);
    }
    return record;
}

// Needs no format conversion beforehand: the render itself writes 8-bit single-component pixels,
// whatever the matte came in.
std::optional<AuxiliaryImage> processPortraitMatte(const media::PortraitEffectsMattePtr& matte,
                                                   const AuxiliaryGeometry& geometry, std::string* error) {
    if (!matte || !matte->mattingImage()) return std::nullopt;
    auto buffer = renderAuxiliary(*matte->mattingImage(), geometry, media::PixelFormat::oneComponent8, error);
    if (!buffer) return std::nullopt;
    auto record = auxiliaryRepresentation(*matte);
    if (!record) return std::nullopt;
    // Carried across the replacement as in processDepth; the matte's record sets no XMP, so what
    // moves here is empty.
    auto sourceXMP = std::move(record->info.metadata);
    record->info = recordOf(*buffer);
    record->info.metadata = std::move(sourceXMP);
    return record;
}

// Uses find rather than indexing, so a missing dictionary is not created, and a value that is not
// a dictionary is left alone. Inside an existing one the entry is added or overwritten, so a
// second call changes nothing.
void addDepthMarkers(Dictionary& metadata) {
    auto mark = [&](const char* key, const char* entry, int value) {
        auto it = metadata.find(key);
        if (it == metadata.end()) return;
        if (Dictionary* d = it->second.ifDictionary()) (*d)[entry] = value;
    };
    mark(image::kCGImagePropertyMakerAppleDictionary, "31", 1);
    mark(image::kCGImagePropertyExifDictionary, image::kCGImagePropertyExifCustomRendered, 8);
}
