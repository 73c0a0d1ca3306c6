#pragma once
// What one capture asks the photo output for, as a pure function of the
// chosen format, the flash choice, the quality setting and what the device
// and its photo output offer at that moment. The camera controller gathers
// the inputs on the serial queue and hands the settings to the output; the
// table of settings by format is tested here without a camera.

#include "controls/options/FlashType.h"
#include "controls/options/MediaType.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/capture/PhotoSettings.h"
#include "platform/media/PixelFormat.h"

#include <cstdint>
#include <optional>
#include <vector>

// Format sets of the capture start.
/// The processed photo is an uncompressed BGRA buffer that the app encodes.
bool isUncompressedProcessedFormat(MediaType format);
/// The processed photo is encoded by the platform (the ProRAW companions).
bool isCompressedProcessedFormat(MediaType format);
/// The platform's processed companion is a JPEG.
bool isJpegCodecFormat(MediaType format);
bool isBayerRawFormat(MediaType format);
bool isProRawFormat(MediaType format);

/// The setting "imageQuality" limited to 0 ... 4; 4 when there is no integer.
int imageQualityIndex(std::optional<std::int64_t> storedQuality);
/// Codec quality of the platform-encoded companion: 0.7, 0.8, 0.9, 0.95, 1.0.
float codecQuality(int qualityIndex);
/// The quality of the app's own encoding: 0.7, 0.8, 0.9, 0.99, 1.0.
float captureDataQuality(int qualityIndex);

/// The processed format for `format`: a BGRA buffer for the formats the app
/// encodes itself, JPEG or HEVC (with the codec quality when there is a
/// settings store) for the ProRAW companions, nothing for RAW alone.
std::optional<capture::ProcessedFormat> processedFormatSettings(MediaType format, bool hasSettingsStore,
                                                                std::optional<std::int64_t> storedQuality);

/// A RAW format's processed stand-in when the device has no RAW pixel format
/// for it: the combined formats keep their processed half, RAW alone becomes
/// heic when offered, else jpg. Any other format is returned as it is.
MediaType processedFallbackFormat(MediaType format, const std::vector<MediaType>& offered);

struct PhotoSettingsInputs {
    /// The format in force (the camera controller's currentFormatType).
    MediaType format = MediaType::jpg;
    FlashType flashType = FlashType::flashAuto;
    bool hasSettingsStore = true;
    /// The stored "imageQuality" when it is an integer.
    std::optional<std::int64_t> imageQuality;
    /// The offered formats (CameraController::formatsFromPhotoOutput).
    std::vector<MediaType> offeredFormats;
    /// The photo output's RAW pixel formats, in the output's order.
    std::vector<media::PixelFormat> rawPixelFormats;
    std::vector<capture::FlashMode> supportedFlashModes;
    /// High-resolution photos are asked for only while the output allows them.
    bool isHighResolutionCaptureEnabled = false;
    bool isDepthDataDeliverySupported = false;
    bool isDepthDataDeliveryEnabled = false;
    bool isPortraitEffectsMatteDeliverySupported = false;
    bool isPortraitEffectsMatteDeliveryEnabled = false;
    /// The photo output's maximum photo dimensions, when the device's active
    /// format lists supported ones.
    std::optional<capture::Dimensions> maxPhotoDimensions;
    capture::QualityPrioritization maxQualityPrioritization = capture::QualityPrioritization::balanced;
};

struct PhotoSettingsRecipe {
    /// The format actually captured (after both fallbacks): what CaptureData carries.
    MediaType format = MediaType::jpg;
    capture::PhotoSettings settings;
    /// Side of the RAW file's embedded thumbnail.
    int thumbnailSide = 800;
    /// CaptureData's quality.
    float captureQuality = 1.0f;
};

/// The photo settings of one capture. Every optional part (flash, depth,
/// matte, preview, thumbnail) is asked for only when it is offered, so the
/// result always passes the photo output's check.
PhotoSettingsRecipe makePhotoSettingsRecipe(const PhotoSettingsInputs& inputs);

/// The first RAW pixel format of the right kind for `format` (linear for
/// ProRAW, Bayer for DNG), or nothing.
std::optional<media::PixelFormat> rawPixelFormatFor(MediaType format,
                                                    const std::vector<media::PixelFormat>& available);
