#pragma once
// What one photo capture asks for. A settings object may hold any
// combination; the photo output checks it when the capture starts
// (PhotoOutput::validate) and refuses what does not fit.
//
// Every settings object gets a process-wide unique identifier, increasing
// from 1; a capture's callbacks carry it in their ResolvedPhotoSettings.

#include "platform/capture/CaptureTypes.h"
#include "platform/media/PixelFormat.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace capture {

/// The processed (non-RAW) image: either a codec with its quality, or an
/// uncompressed pixel buffer in a pixel format.
struct ProcessedFormat {
    std::optional<CodecType> codec;
    std::optional<float> quality; ///< 0 ... 1, codecs only
    std::optional<media::PixelFormat> pixelFormat;

    static ProcessedFormat withCodec(CodecType codec, std::optional<float> quality = std::nullopt) {
        return {codec, quality, std::nullopt};
    }
    static ProcessedFormat withPixelFormat(media::PixelFormat format) {
        return {std::nullopt, std::nullopt, format};
    }
    bool operator==(const ProcessedFormat&) const = default;
};

/// An uncompressed preview image delivered with each photo.
struct PreviewPhotoFormat {
    media::PixelFormat pixelFormat = media::PixelFormat::bgra32;
    int width = 0;
    int height = 0;
};

/// The thumbnail embedded in a RAW file.
struct ThumbnailPhotoFormat {
    CodecType codec = CodecType::jpeg;
    int width = 0;
    int height = 0;
};

class PhotoSettings {
public:
    /// A processed photo in the default format (JPEG).
    PhotoSettings();
    /// A processed photo in `format`; nothing means the default (JPEG).
    explicit PhotoSettings(std::optional<ProcessedFormat> format);
    /// A RAW photo in `rawPixelFormat`, with a processed companion in
    /// `processedFormat` when given (RAW alone otherwise).
    PhotoSettings(media::PixelFormat rawPixelFormat, std::optional<ProcessedFormat> processedFormat,
                  std::optional<FileType> processedFileType = std::nullopt,
                  std::optional<FileType> rawFileType = std::nullopt);

    std::int64_t uniqueID() const { return uniqueID_; }

    const std::optional<ProcessedFormat>& format() const { return format_; }
    std::optional<media::PixelFormat> rawPhotoPixelFormatType() const { return rawPixelFormat_; }
    std::optional<FileType> processedFileType() const { return processedFileType_; }
    std::optional<FileType> rawFileType() const { return rawFileType_; }
    /// The processed codec, when the processed format is one.
    std::optional<CodecType> photoCodecType() const;

    FlashMode flashMode() const { return flashMode_; }
    void setFlashMode(FlashMode mode) { flashMode_ = mode; }

    bool isHighResolutionPhotoEnabled() const { return highResolution_; }
    void setHighResolutionPhotoEnabled(bool enabled) { highResolution_ = enabled; }

    /// Unset means the smallest of the device's supported maximum photo
    /// dimensions (what the getter reports once a camera feeds a photo
    /// output; {0, 0} before).
    Dimensions maxPhotoDimensions() const;
    void setMaxPhotoDimensions(Dimensions dimensions) { maxPhotoDimensions_ = dimensions; }
    bool hasExplicitMaxPhotoDimensions() const { return maxPhotoDimensions_.has_value(); }

    bool isDepthDataDeliveryEnabled() const { return depthDelivery_; }
    void setDepthDataDeliveryEnabled(bool enabled) { depthDelivery_ = enabled; }
    bool isDepthDataFiltered() const { return depthFiltered_; }
    void setDepthDataFiltered(bool filtered) { depthFiltered_ = filtered; }
    bool embedsDepthDataInPhoto() const { return embedsDepth_; }
    void setEmbedsDepthDataInPhoto(bool embeds) { embedsDepth_ = embeds; }

    bool isPortraitEffectsMatteDeliveryEnabled() const { return matteDelivery_; }
    void setPortraitEffectsMatteDeliveryEnabled(bool enabled) { matteDelivery_ = enabled; }
    bool embedsPortraitEffectsMatteInPhoto() const { return embedsMatte_; }
    void setEmbedsPortraitEffectsMatteInPhoto(bool embeds) { embedsMatte_ = embeds; }
    bool embedsSemanticSegmentationMattesInPhoto() const { return embedsSegmentation_; }
    void setEmbedsSemanticSegmentationMattesInPhoto(bool embeds) { embedsSegmentation_ = embeds; }

    /// Preview pixel formats this settings object can deliver (BGRA, 420v, 420f).
    std::vector<media::PixelFormat> availablePreviewPhotoPixelFormatTypes() const;
    const std::optional<PreviewPhotoFormat>& previewPhotoFormat() const { return previewFormat_; }
    void setPreviewPhotoFormat(std::optional<PreviewPhotoFormat> format) { previewFormat_ = format; }

    /// Thumbnail codecs for the RAW file (JPEG); empty for non-RAW settings.
    std::vector<CodecType> availableRawEmbeddedThumbnailPhotoCodecTypes() const;
    const std::optional<ThumbnailPhotoFormat>& rawEmbeddedThumbnailPhotoFormat() const {
        return thumbnailFormat_;
    }
    void setRawEmbeddedThumbnailPhotoFormat(std::optional<ThumbnailPhotoFormat> format) {
        thumbnailFormat_ = format;
    }

    QualityPrioritization photoQualityPrioritization() const { return quality_; }
    void setPhotoQualityPrioritization(QualityPrioritization q) { quality_ = q; }

private:
    std::int64_t uniqueID_;
    std::optional<ProcessedFormat> format_;
    std::optional<media::PixelFormat> rawPixelFormat_;
    std::optional<FileType> processedFileType_;
    std::optional<FileType> rawFileType_;
    FlashMode flashMode_ = FlashMode::off;
    bool highResolution_ = false;
    std::optional<Dimensions> maxPhotoDimensions_;
    bool depthDelivery_ = false;
    bool depthFiltered_ = true;
    bool embedsDepth_ = true;
    bool matteDelivery_ = false;
    bool embedsMatte_ = true;
    bool embedsSegmentation_ = true;
    std::optional<PreviewPhotoFormat> previewFormat_;
    std::optional<ThumbnailPhotoFormat> thumbnailFormat_;
    QualityPrioritization quality_ = QualityPrioritization::balanced;
};

/// What a capture turned out to be, handed to every callback of the capture.
struct ResolvedPhotoSettings {
    std::int64_t uniqueID = 0;
    Dimensions photoDimensions;    ///< processed photo; {0,0} without one
    Dimensions rawPhotoDimensions; ///< {0,0} without RAW
    Dimensions previewDimensions;  ///< {0,0} without preview
    Dimensions embeddedThumbnailDimensions;
    Dimensions rawEmbeddedThumbnailDimensions;
    Dimensions portraitEffectsMatteDimensions;
    bool isFlashEnabled = false;
    bool isDepthDataDeliveryEnabled = false;
    /// Number of did-finish-processing callbacks this capture makes.
    int expectedPhotoCount = 1;
    QualityPrioritization photoQualityPrioritization = QualityPrioritization::balanced;
};

} // namespace capture
