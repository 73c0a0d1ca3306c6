#pragma once
// Auxiliary images kept beside a file's primary image: a disparity or depth
// map and a portrait-effects matte, each with its pixel bytes, their
// description and its XMP metadata.

#include "platform/foundation/PropertyList.h"
#include "platform/image/Metadata.h"
#include "platform/image/RawValue.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace image {

enum class AuxiliaryDataType {
    disparity = 1,
    depth = 2,
    portraitEffectsMatte = 3,
};

template <> inline std::optional<AuxiliaryDataType> fromRaw<AuxiliaryDataType>(std::int64_t raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<AuxiliaryDataType>(raw);
}

/// "kCGImageAuxiliaryDataTypeDisparity", "kCGImageAuxiliaryDataTypeDepth",
/// "kCGImageAuxiliaryDataTypePortraitEffectsMatte".
std::string_view auxiliaryDataTypeName(AuxiliaryDataType type);

/// The HEIF auxiliary type (auxC) of each kind.
inline constexpr const char* kAuxiliaryTypeURNDepth = "urn:mpeg:hevc:2015:auxid:2";
inline constexpr const char* kAuxiliaryTypeURNPortraitEffectsMatte =
    "urn:com:apple:photo:2018:aux:portraiteffectsmatte";

// Keys of the data description.
inline constexpr const char* kAuxiliaryDataDescriptionWidth = "Width";
inline constexpr const char* kAuxiliaryDataDescriptionHeight = "Height";
inline constexpr const char* kAuxiliaryDataDescriptionBytesPerRow = "BytesPerRow";
/// The pixel format's four-character code as an integer (see PixelFormat.h).
inline constexpr const char* kAuxiliaryDataDescriptionPixelFormat = "PixelFormat";

struct AuxiliaryDataInfo {
    /// The pixels, `BytesPerRow` × `Height` bytes (kCGImageAuxiliaryDataInfoData).
    foundation::Data data;
    /// "Width", "Height", "BytesPerRow", "PixelFormat" (kCGImageAuxiliaryDataInfoDataDescription).
    foundation::Dictionary dataDescription;
    /// The map's XMP (kCGImageAuxiliaryDataInfoMetadata), when it has any.
    std::optional<Metadata> metadata;
};

} // namespace image
