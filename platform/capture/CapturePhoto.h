#pragma once
// One photo a capture delivers: the processed image or the RAW image, with the
// capture's metadata, the preview, depth data and portrait matte, and the
// photo as file bytes.
//
// Metadata is the platform's dictionary: top-level "Orientation" (EXIF 1...8),
// "{Exif}", "{TIFF}", "{MakerApple}" and, for RAW photos, "{DNG}", with the
// EXIF key names ("ExposureTime", "ISOSpeedRatings", "FNumber", "LensModel",
// "DateTimeOriginal", "SubjectArea", "PixelXDimension", ...).

#include "platform/capture/CaptureTypes.h"
#include "platform/capture/PhotoSettings.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/WallClock.h"
#include "platform/media/DepthData.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <chrono>
#include <memory>
#include <optional>

namespace capture {

class CapturePhoto;

/// A DNG's preview, coded once its pixels are drawn: one whole JPEG stream
/// (4:2:0, no JFIF header), as the file's preview strip holds it.
struct DngPreview {
    int width = 0;
    int height = 0;
    foundation::Data jpeg;
};

/// Asked while the file bytes are made: replacement metadata for the file
/// (nothing keeps the photo's own).
class FileDataRepresentationCustomizer {
public:
    virtual ~FileDataRepresentationCustomizer() = default;
    virtual std::optional<foundation::Dictionary> replacementMetadata(const CapturePhoto& photo) {
        return std::nullopt;
    }
};

class CapturePhoto {
public:
    struct Contents {
        media::MediaTime timestamp;
        /// The shutter press on the wall clock, to the millisecond.
        std::optional<foundation::WallTime> pressTime;
        bool isRawPhoto = false;
        media::PixelBufferPtr pixelBuffer; ///< BGRA (processed) or Bayer / linear RGBA (RAW)
        media::PixelBufferPtr previewPixelBuffer;
        std::shared_ptr<const DngPreview> embeddedThumbnail; ///< RAW photos with a thumbnail format
        foundation::Dictionary metadata;
        media::DepthDataPtr depthData;
        media::PortraitEffectsMattePtr portraitEffectsMatte;
        ResolvedPhotoSettings resolvedSettings;
        int photoCount = 1;             ///< 1-based index within the capture
        std::optional<CodecType> codec; ///< processed photo encoded as (JPEG/HEVC) for file data
        std::optional<float> codecQuality;
        ColorSpace colorSpace = ColorSpace::sRGB; ///< of the processed pixels
        std::optional<FileType> fileType;
        bool embedsDepth = false;
        bool embedsMatte = false;
        std::string lensMake;
        std::string lensModel;
        // For the file data: the processed image behind an encoded photo
        // (given up by takeFileDataRepresentation, even on a const photo),
        // and the RAW photo's levels and colour.
        mutable media::PixelBufferPtr encodedSource;
        int rawBlackLevel = 64;
        int rawWhiteLevel = 4095;
        WhiteBalanceGains asShotGains{1, 1, 1};
        float sensorResponse[3] = {1, 1, 1};
    };

    explicit CapturePhoto(Contents contents) : c_(std::move(contents)) {}

    media::MediaTime timestamp() const { return c_.timestamp; }
    /// When the shutter was pressed (the time the photo's Exif dates give).
    const std::optional<foundation::WallTime>& pressTime() const { return c_.pressTime; }
    bool isRawPhoto() const { return c_.isRawPhoto; }
    /// Null for a failed photo and for a processed photo delivered encoded.
    const media::PixelBufferPtr& pixelBuffer() const { return c_.pixelBuffer; }
    const media::PixelBufferPtr& previewPixelBuffer() const { return c_.previewPixelBuffer; }
    const foundation::Dictionary& metadata() const { return c_.metadata; }
    const media::DepthDataPtr& depthData() const { return c_.depthData; }
    const media::PortraitEffectsMattePtr& portraitEffectsMatte() const { return c_.portraitEffectsMatte; }
    const ResolvedPhotoSettings& resolvedSettings() const { return c_.resolvedSettings; }
    int photoCount() const { return c_.photoCount; }

    /// The photo as a file: DNG for a RAW photo (Bayer: CFA; linear kind:
    /// linear RGB), JPEG or HEIC for a processed photo in a codec. Nothing for
    /// a failed photo or an uncompressed processed photo.
    std::optional<foundation::Data> fileDataRepresentation() const;
    std::optional<foundation::Data>
    fileDataRepresentation(FileDataRepresentationCustomizer& customizer) const;
    /// As fileDataRepresentation(customizer), for a caller that makes the
    /// file once: a processed photo's pixels go with it to the encoder, which
    /// lets them go as soon as it has coded them, where nothing else holds
    /// them (a 48 MP picture is 197 MB while HEVC coding takes seconds). The
    /// photo has no processed file data after it. Not to be called beside
    /// another call on the same photo.
    std::optional<foundation::Data>
    takeFileDataRepresentation(FileDataRepresentationCustomizer& customizer) const;
    /// A RAW photo's file data written to `descriptor` (a new, empty file open
    /// for reading and writing) as it is made, never whole in memory; false
    /// for a processed photo, or when it cannot be made or written.
    bool writeFileDataRepresentation(int descriptor, FileDataRepresentationCustomizer& customizer) const;

    const Contents& contents() const { return c_; }

private:
    std::optional<foundation::Data> makeFileData(const foundation::Dictionary& metadata,
                                                 media::PixelBufferPtr processed) const;
    Contents c_;
};

using CapturePhotoPtr = std::shared_ptr<CapturePhoto>;

} // namespace capture
