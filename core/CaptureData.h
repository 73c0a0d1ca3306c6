#pragma once
// One photo's context, from the capture start to its photo capture delegate.
// Built once per shutter press and never changed.

#include "controls/options/CropType.h"
#include "controls/options/MediaType.h"
#include "platform/sensors/Heading.h"
#include "platform/sensors/Location.h"

#include <cstdint>
#include <optional>

/// The output colour space of the photo's render.
enum class CaptureColorSpace { deviceRGB, displayP3 };

struct CaptureData {
    /// The photo settings' unique identifier: the key the delegate is kept under.
    std::int64_t uniqueID = 0;
    CropType crop = CropType::crop_4x3;
    MediaType format = MediaType::jpg;
    CaptureColorSpace colorSpace = CaptureColorSpace::deviceRGB;
    std::optional<sensors::Location> location;
    std::optional<sensors::Heading> heading;
    /// Lossy compression quality, 0.7 ... 1.0.
    float quality = 1.0f;
    bool isFrontCamera = false;
};
