#pragma once
// The bytes of one HEIC or JPEG photo file: the rendered bitmap with its
// metadata as the image's properties (the compression quality rides along in
// them) and the optional depth map and portrait matte as auxiliary images.

#include "imaging/DepthProcessing.h"
#include "platform/foundation/PropertyList.h"
#include "platform/image/Bitmap.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/ImageDestination.h"
#include "platform/media/PixelBuffer.h"

#include <memory>

#include <optional>
#include <string>
#include <string_view>

/// The rendered BGRA buffer as a bitmap (bgrx8), without copying its pixels:
/// the bitmap keeps the buffer, locked for reading, until its last copy goes.
/// Nothing for a buffer that is not 32-bit BGRA.
/// With `rows` the buffer is still being drawn (see image::Bitmap::adoptingAsDrawn).
std::optional<image::Bitmap>
bitmapOfRenderedBuffer(media::PixelBufferPtr buffer, const image::ColorSpace& colorSpace,
                       std::string* error = nullptr,
                       std::shared_ptr<const image::RowsArriving> rows = nullptr);

/// Nothing (and the reason) when the destination cannot be made or refuses
/// to finish. An auxiliary image the destination refuses is left out; the
/// photo is written without it.
std::optional<foundation::Data>
writePhotoFile(const image::Bitmap& bitmap, const foundation::Dictionary& metadata, std::string_view fileType,
               const std::optional<AuxiliaryImage>& depth, const std::optional<AuxiliaryImage>& matte,
               std::string* error = nullptr);

/// writePhotoFile in two steps, for a photo whose metadata and auxiliary
/// images are still being made: start() takes the bitmap (a JPEG still being
/// drawn starts being coded at once, at the quality in `metadata`), finish()
/// the final metadata and the auxiliary images.
class PhotoFileWriter {
public:
    static std::optional<PhotoFileWriter> start(const image::Bitmap& bitmap,
                                                const foundation::Dictionary& metadata,
                                                std::string_view fileType, std::string* error = nullptr);
    std::optional<foundation::Data> finish(const foundation::Dictionary& metadata,
                                           const std::optional<AuxiliaryImage>& depth,
                                           const std::optional<AuxiliaryImage>& matte,
                                           std::string* error = nullptr);

private:
    explicit PhotoFileWriter(std::unique_ptr<image::ImageDestination> destination)
        : destination_(std::move(destination)) {}
    std::unique_ptr<image::ImageDestination> destination_;
};
