/*
 * Builds the settings for one photo capture and answers what follows from them. Each constructor
 * draws a fresh identifier; the getters work from the optional fields, where an empty one means
 * "not asked for" or "use the default".
 */
#include "platform/capture/PhotoSettings.h"

#include "platform/capture/PhotoOutput.h"

#include <atomic>

namespace capture {

namespace {
std::int64_t nextUniqueID() {
    // Atomic, so settings made on several threads at once never share a number; a copied object
    // keeps its source's.
    static std::atomic<std::int64_t> next{1};
    return next.fetch_add(1);
}
} // namespace

PhotoSettings::PhotoSettings() : PhotoSettings(std::optional<ProcessedFormat>()) {}

PhotoSettings::PhotoSettings(std::optional<ProcessedFormat> format) : uniqueID_(nextUniqueID()) {
    format_ = format ? format : std::optional<ProcessedFormat>(ProcessedFormat::withCodec(CodecType::jpeg));
}

// Unlike the constructor above, an empty processed format stays empty here: no JPEG is added to
// RAW alone.
PhotoSettings::PhotoSettings(media::PixelFormat rawPixelFormat,
                             std::optional<ProcessedFormat> processedFormat,
                             std::optional<FileType> processedFileType, std::optional<FileType> rawFileType)
    : uniqueID_(nextUniqueID()), format_(std::move(processedFormat)), rawPixelFormat_(rawPixelFormat),
      processedFileType_(processedFileType), rawFileType_(rawFileType) {}

std::optional<CodecType> PhotoSettings::photoCodecType() const {
    if (!format_) return std::nullopt;
    // Also empty when the format is an uncompressed pixel format.
    return format_->codec;
}

Dimensions PhotoSettings::maxPhotoDimensions() const {
    if (maxPhotoDimensions_) return *maxPhotoDimensions_;
    // Asked afresh on each call, not stored, so hasExplicitMaxPhotoDimensions() stays false.
    return PhotoOutput::defaultPhotoDimensions();
}

std::vector<media::PixelFormat> PhotoSettings::availablePreviewPhotoPixelFormatTypes() const {
    return {media::PixelFormat::bgra32, media::PixelFormat::yuv420BiPlanarVideoRange,
            media::PixelFormat::yuv420BiPlanarFullRange};
}

std::vector<CodecType> PhotoSettings::availableRawEmbeddedThumbnailPhotoCodecTypes() const {
    if (!rawPixelFormat_) return {};
    return {CodecType::jpeg};
}

} // namespace capture
