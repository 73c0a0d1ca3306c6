/*
 * Wraps a plain Description, filled in by the caller, in a class that has getters but no setters.
 * The description is moved in through make() and can't be changed through the resulting pointer,
 * which is to const, so holders can share a format without copying it. Nothing here checks the
 * values: limits, lists and rates are returned as they were given, and only minFrameDuration()
 * computes its result.
 */
#pragma once
// One format of a capture device: what the sensor delivers in it and the
// limits of its controls. Formats are immutable and shared.

#include "platform/capture/CaptureTypes.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelFormat.h"

#include <memory>
#include <vector>

namespace capture {

// Declared ahead of the class because Description holds a list of these pointers for its depth
// formats.
class CaptureDeviceFormat;
using CaptureDeviceFormatPtr = std::shared_ptr<const CaptureDeviceFormat>;

class CaptureDeviceFormat {
public:
    struct Description {
        media::PixelFormat mediaSubType = media::PixelFormat::yuv420BiPlanarFullRange;
        Dimensions videoDimensions;
        /// Ascending; empty for formats without photo support.
        std::vector<Dimensions> supportedMaxPhotoDimensions;
        float minISO = 32;
        float maxISO = 3072;
        // 14000 / 1000000000 s, which is 14 microseconds; the default maximum below is one full
        // second.
        media::MediaTime minExposureDuration = media::MediaTime(14000, 1000000000);
        media::MediaTime maxExposureDuration = media::MediaTime(1, 1);
        double videoMaxZoomFactor = 16;
        float videoFieldOfView = 69.4f; ///< horizontal, degrees
        std::vector<ColorSpace> supportedColorSpaces{ColorSpace::sRGB};
        double maxFrameRate = 30;
        /// Depth formats the device can deliver alongside this format.
        std::vector<CaptureDeviceFormatPtr> supportedDepthDataFormats;
        bool isHighestPhotoQualitySupported = true;
        bool isPortraitEffectsMatteStillImageDeliverySupported = false;
    };

    static CaptureDeviceFormatPtr make(Description description);

    media::PixelFormat mediaSubType() const { return d_.mediaSubType; }
    Dimensions videoDimensions() const { return d_.videoDimensions; }
    // The list getters return references into this format, so keep the format's pointer while
    // using them.
    const std::vector<Dimensions>& supportedMaxPhotoDimensions() const {
        return d_.supportedMaxPhotoDimensions;
    }
    float minISO() const { return d_.minISO; }
    float maxISO() const { return d_.maxISO; }
    media::MediaTime minExposureDuration() const { return d_.minExposureDuration; }
    media::MediaTime maxExposureDuration() const { return d_.maxExposureDuration; }
    double videoMaxZoomFactor() const { return d_.videoMaxZoomFactor; }
    float videoFieldOfView() const { return d_.videoFieldOfView; }
    const std::vector<ColorSpace>& supportedColorSpaces() const { return d_.supportedColorSpaces; }
    double maxFrameRate() const { return d_.maxFrameRate; }
    /// 1 / maxFrameRate.
    media::MediaTime minFrameDuration() const;
    const std::vector<CaptureDeviceFormatPtr>& supportedDepthDataFormats() const {
        return d_.supportedDepthDataFormats;
    }
    bool isHighestPhotoQualitySupported() const { return d_.isHighestPhotoQualitySupported; }
    bool isPortraitEffectsMatteStillImageDeliverySupported() const {
        return d_.isPortraitEffectsMatteStillImageDeliverySupported;
    }

private:
    // Private, so a format comes into being through make() and is owned by a shared pointer from
    // the start.
    explicit CaptureDeviceFormat(Description d) : d_(std::move(d)) {}
    Description d_;
};

} // namespace capture
