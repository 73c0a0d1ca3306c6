/*
 * Turns the inputs of one capture into photo settings plus the few values that travel beside them.
 * makePhotoSettingsRecipe settles the format first, because the rest hangs on it: the format sets
 * decide whether a RAW pixel format is looked up, which processed companion goes with it and how
 * far quality may be favoured. Only then are the optional parts added, and for RAW some of them
 * are taken back at the end. The stored quality setting takes two paths from one index, to the
 * platform's codec and to the app's own encoding.
 */
#include "core/PhotoSettingsRecipe.h"

#include "core/CameraController.h"
#include "platform/capture/PhotoOutput.h"

#include <algorithm>
#include <array>

namespace {

bool isOneOf(MediaType format, std::initializer_list<MediaType> set) {
    return std::find(set.begin(), set.end(), format) != set.end();
}

bool contains(const std::vector<MediaType>& list, MediaType format) {
    return std::find(list.begin(), list.end(), format) != list.end();
}

template <class T> bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

constexpr std::array<float, 5> kCodecQualities = {0.7f, 0.8f, 0.9f, 0.95f, 1.0f};
constexpr std::array<float, 5> kCaptureDataQualities = {0.7f, 0.8f, 0.9f, 0.99f, 1.0f};

// A preview no larger than the gallery button needs.
constexpr int kPreviewSide = 200;
// Used when the inputs carry no maximum dimensions, or ones with a side of zero or less.
constexpr int kDefaultThumbnailSide = 800;

capture::FlashMode flashModeFor(FlashType type) {
    switch (type) {
    case FlashType::flashAuto:
        return capture::FlashMode::automatic;
    case FlashType::flashOn:
        return capture::FlashMode::on;
    // Every choice other than automatic and on ends as off.
    default:
        return capture::FlashMode::off;
    }
}

} // namespace

bool isUncompressedProcessedFormat(MediaType format) {
    return isOneOf(format, {MediaType::jpg, MediaType::heic, MediaType::dng_jpg, MediaType::dng_heic});
}

bool isCompressedProcessedFormat(MediaType format) {
    return isOneOf(format, {MediaType::ldng_jpg, MediaType::ldng_heic});
}

bool isJpegCodecFormat(MediaType format) {
    return isOneOf(format, {MediaType::dng_jpg, MediaType::ldng_jpg});
}

bool isBayerRawFormat(MediaType format) {
    return isOneOf(format, {MediaType::dng, MediaType::dng_jpg, MediaType::dng_heic});
}

bool isProRawFormat(MediaType format) {
    return isOneOf(format, {MediaType::ldng, MediaType::ldng_jpg, MediaType::ldng_heic});
}

int imageQualityIndex(std::optional<std::int64_t> storedQuality) {
    if (!storedQuality) return 4;
    // Limited while still 64 bits wide and narrowed afterwards: 4294967297 gives 4, where a cast
    // made first could wrap to 1. A stored -5 gives 0.
    return static_cast<int>(std::clamp<std::int64_t>(*storedQuality, 0, 4));
}

float codecQuality(int qualityIndex) {
    // Limited once more because the parameter is a plain int; an index from elsewhere could
    // otherwise read outside the table.
    return kCodecQualities[std::clamp(qualityIndex, 0, 4)];
}

float captureDataQuality(int qualityIndex) {
    return kCaptureDataQualities[std::clamp(qualityIndex, 0, 4)];
}

std::optional<capture::ProcessedFormat> processedFormatSettings(MediaType format, bool hasSettingsStore,
                                                                std::optional<std::int64_t> storedQuality) {
    if (isUncompressedProcessedFormat(format))
        return capture::ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32);
    if (isCompressedProcessedFormat(format)) {
        // Only ldng_jpg and ldng_heic get here, giving JPEG and HEVC. dng_jpg also counts as a
        // JPEG codec format but has already returned as a BGRA buffer.
        const auto codec = isJpegCodecFormat(format) ? capture::CodecType::jpeg : capture::CodecType::hevc;
        std::optional<float> quality;
        // Without a settings store the quality stays empty and the codec is named alone; with a
        // store that lacks the setting, index 4 gives 1.0.
        if (hasSettingsStore) quality = codecQuality(imageQualityIndex(storedQuality));
        return capture::ProcessedFormat::withCodec(codec, quality);
    }
    return std::nullopt;
}

MediaType processedFallbackFormat(MediaType format, const std::vector<MediaType>& offered) {
    switch (format) {
    case MediaType::dng_jpg:
    case MediaType::ldng_jpg:
        return MediaType::jpg;
    case MediaType::dng_heic:
    case MediaType::ldng_heic:
        return MediaType::heic;
    case MediaType::dng:
    case MediaType::ldng:
        // jpg is the last resort and is returned even when the offered list does not contain it.
        return contains(offered, MediaType::heic) ? MediaType::heic : MediaType::jpg;
    default:
        return format;
    }
}

std::optional<media::PixelFormat> rawPixelFormatFor(MediaType format,
                                                    const std::vector<media::PixelFormat>& available) {
    const bool proRaw = isProRawFormat(format);
    if (!proRaw && !isBayerRawFormat(format)) return std::nullopt;
    // The first match wins, so the output's own order decides between several formats of the right
    // kind.
    for (media::PixelFormat candidate : available) {
        if (proRaw ? capture::PhotoOutput::isLinearRAWPixelFormat(candidate)
                   : capture::PhotoOutput::isBayerRAWPixelFormat(candidate))
            return candidate;
    }
    return std::nullopt;
}

PhotoSettingsRecipe makePhotoSettingsRecipe(const PhotoSettingsInputs& in) {
    PhotoSettingsRecipe recipe;

    MediaType format = CameraController::fallbackFormat(in.format, in.offeredFormats);

    // A RAW format the output cannot deliver as RAW is captured as its
    // processed stand-in, so the press still gives a file.
    std::optional<media::PixelFormat> rawFormat = rawPixelFormatFor(format, in.rawPixelFormats);
    // From here on rawFormat is set exactly when format is a RAW format, which the later branches
    // rely on. For example, dng_heic with only linear RAW formats on offer finds no Bayer format
    // and becomes heic, captured as a plain BGRA buffer.
    if ((isBayerRawFormat(format) || isProRawFormat(format)) && !rawFormat)
        format = processedFallbackFormat(format, in.offeredFormats);
    recipe.format = format;

    const auto processed = processedFormatSettings(format, in.hasSettingsStore, in.imageQuality);
    capture::PhotoSettings settings =
        rawFormat ? capture::PhotoSettings(*rawFormat, processed) : capture::PhotoSettings(processed);

    const capture::FlashMode flash = flashModeFor(in.flashType);
    // A mode the output does not list is not requested, and the settings keep the flash mode they
    // were made with.
    if (contains(in.supportedFlashModes, flash)) settings.setFlashMode(flash);
    settings.setHighResolutionPhotoEnabled(in.isHighResolutionCaptureEnabled);

    if (in.isDepthDataDeliverySupported && in.isDepthDataDeliveryEnabled) {
        settings.setDepthDataDeliveryEnabled(true);
        settings.setDepthDataFiltered(true);
        settings.setEmbedsDepthDataInPhoto(true);
        // Nested on purpose: without depth delivery the two matte inputs have no effect.
        if (in.isPortraitEffectsMatteDeliverySupported && in.isPortraitEffectsMatteDeliveryEnabled) {
            settings.setPortraitEffectsMatteDeliveryEnabled(true);
            settings.setEmbedsPortraitEffectsMatteInPhoto(true);
        }
    }

    // The per-photo maximum is set from the output's before it is read, so
    // the thumbnail side is the photo's real long side.
    int thumbnailSide = kDefaultThumbnailSide;
    // Both sides must be positive. With 4032 x 3024 the thumbnail side becomes 4032; with 0 x 3024
    // nothing is set and it stays 800.
    if (in.maxPhotoDimensions && in.maxPhotoDimensions->width > 0 && in.maxPhotoDimensions->height > 0) {
        settings.setMaxPhotoDimensions(*in.maxPhotoDimensions);
        const capture::Dimensions d = settings.maxPhotoDimensions();
        thumbnailSide = std::max(d.width, d.height);
    }
    recipe.thumbnailSide = thumbnailSide;

    const auto previewFormats = settings.availablePreviewPhotoPixelFormatTypes();
    if (!previewFormats.empty())
        settings.setPreviewPhotoFormat(
            capture::PreviewPhotoFormat{previewFormats.front(), kPreviewSide, kPreviewSide});

    if (rawFormat) {
        const auto codecs = settings.availableRawEmbeddedThumbnailPhotoCodecTypes();
        if (!codecs.empty())
            settings.setRawEmbeddedThumbnailPhotoFormat(
                capture::ThumbnailPhotoFormat{codecs.front(), thumbnailSide, thumbnailSide});
        // Takes back the embedding of depth and matte that may have been switched on above, so
        // this must come after that block. Their delivery stays as requested.
        settings.setEmbedsSemanticSegmentationMattesInPhoto(false);
        settings.setEmbedsPortraitEffectsMatteInPhoto(false);
        settings.setEmbedsDepthDataInPhoto(false);
    }

    if (!isBayerRawFormat(format))
        settings.setPhotoQualityPrioritization(in.maxQualityPrioritization);
    else if (static_cast<int>(settings.photoQualityPrioritization()) >
             static_cast<int>(in.maxQualityPrioritization))
        settings.setPhotoQualityPrioritization(
            in.maxQualityPrioritization); // the default must not exceed the output's

    // Follows the same stored setting as the codec quality but through the other table: a stored 3
    // gives 0.99, and no settings store gives 1.0.
    recipe.captureQuality =
        in.hasSettingsStore ? captureDataQuality(imageQualityIndex(in.imageQuality)) : 1.0f;
    recipe.settings = std::move(settings);
    return recipe;
}
