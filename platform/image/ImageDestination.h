#pragma once
// Writes one image file (JPEG or HEIC) to memory or to a file: one primary
// image with its properties dictionary and optional XMP, and up to two
// auxiliary images (a disparity or depth map, a portrait-effects matte).
//
//   auto dst = ImageDestination::createWithData(kUTTypeJPEG, 1);
//   dst->addImage(bitmap, properties);
//   dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, depthInfo);
//   if (dst->finalize(&error)) use(dst->data());
//
// The properties use the keys of ImageProperties.h. The compression quality
// (kCGImageDestinationLossyCompressionQuality, 0...1, default 0.9) and the
// orientation (top level, else {TIFF}) apply to the pixels as given: they are
// stored, never applied. EXIF pixel dimensions are written as the bitmap's
// own size.

#include "platform/foundation/PropertyList.h"
#include "platform/image/AuxiliaryDataInfo.h"
#include "platform/image/Bitmap.h"
#include "platform/image/Metadata.h"
#include "platform/image/TypeIdentifiers.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace image {

class ImageDestination {
public:
    /// `type` is kUTTypeJPEG or kUTTypeHEIC; `count` must be 1.
    static std::unique_ptr<ImageDestination> createWithData(std::string_view type, std::size_t count,
                                                            std::string* error = nullptr);
    /// Writes `path` at finalize: to a temporary name beside it, flushed, then
    /// renamed into place.
    static std::unique_ptr<ImageDestination> createWithFile(std::string path, std::string_view type,
                                                            std::size_t count, std::string* error = nullptr);
    ~ImageDestination();

    const std::string& type() const { return type_; }

    /// The primary image: bgrx8 or bgra8 (alpha dropped) bitmaps in RGB, or gray8.
    /// A second image is refused. The compression quality is taken from
    /// these properties. A JPEG's picture that is still being drawn starts
    /// being coded at once, on a thread of its own, as its rows come.
    bool addImage(const Bitmap& image, const foundation::Dictionary& properties,
                  const Metadata* metadata = nullptr, std::string* error = nullptr);
    /// Replaces the image's properties before finalize (what is learnt while
    /// its pixels are coded); the compression quality stays the one given
    /// with the image.
    bool setImageProperties(const foundation::Dictionary& properties, std::string* error = nullptr);
    /// EXIF bytes made elsewhere (TIFF-structured; a leading "Exif\0\0" is
    /// dropped), written as they are in place of the EXIF made from the
    /// properties; the properties still give the quality and orientation.
    bool setExifData(foundation::Data exif, std::string* error = nullptr);
    /// Disparity and depth maps in the 16- or 32-bit float formats, mattes in
    /// oneComponent8; the description must give Width, Height, BytesPerRow and
    /// PixelFormat that fit the data. A disparity and a depth map exclude each
    /// other. Refused (with a reason) when anything does not fit.
    bool addAuxiliaryDataInfo(AuxiliaryDataType type, const AuxiliaryDataInfo& info,
                              std::string* error = nullptr);

    /// Encodes and writes everything; false with a reason when anything failed
    /// (then no file is left behind). The destination lets go of its image
    /// as soon as it is coded (a HEIC's once its encoder's planes hold it).
    bool finalize(std::string* error = nullptr);
    /// The file's bytes after a successful finalize.
    const foundation::Data& data() const { return data_; }
    /// Moves the bytes out (a photo file is megabytes); data() is empty after.
    foundation::Data takeData() { return std::move(data_); }
    /// Adjustments made to fit the format, e.g. EXIF texts cut to fit their 64 KB.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    ImageDestination() = default;
    struct Auxiliary; ///< checked and converted when added
    struct Coding;    ///< the primary's pixels in coding

    std::string type_;
    std::optional<std::string> path_;
    std::optional<Bitmap> image_;
    foundation::Dictionary properties_;
    double quality_ = 0.9;
    std::unique_ptr<Coding> coding_;
    std::optional<Metadata> metadata_;
    std::optional<foundation::Data> exif_;
    std::vector<std::unique_ptr<Auxiliary>> auxiliaries_;
    foundation::Data data_;
    std::vector<std::string> warnings_;
    bool finalized_ = false;
};

} // namespace image
