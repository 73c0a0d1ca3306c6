#pragma once
// The depth map and the portrait matte that go into a photo file beside its
// image. The stored photo has been turned upright, maybe mirrored and
// cropped, so both are re-rendered the same way (the depth map as 16-bit
// disparity) and their auxiliary-data records rebuilt around the new pixels.
// The depth map also gets the depth-blur description in its XMP, so the
// photo review can apply the portrait effect later.

#include "controls/options/CropType.h"
#include "platform/foundation/PropertyList.h"
#include "platform/image/AuxiliaryDataInfo.h"
#include "platform/image/Geometry.h"
#include "platform/media/DepthData.h"

#include <optional>
#include <string>

/// An auxiliary image ready for the image destination.
struct AuxiliaryImage {
    image::AuxiliaryDataType type = image::AuxiliaryDataType::disparity;
    image::AuxiliaryDataInfo info;
};

/// How the photo's pixels were moved; the depth map and matte follow.
struct AuxiliaryGeometry {
    /// The photo's EXIF orientation; a photo without one (or with one out of
    /// range) is upright.
    int orientation = 1;
    /// -1 mirrors left to right (after orienting); a photo without an
    /// orientation entry is not mirrored.
    double mirrorScale = 1;
    /// The crop; unknown (or a format that is not cropped) keeps the whole map.
    CropType crop = CropType::unknown;
};

// XMP of the depth map.
inline constexpr const char* kDepthDataNamespace = "http://ns.apple.com/depthData/1.0/";
inline constexpr const char* kDepthDataPrefix = "depthData";
inline constexpr const char* kDepthBlurEffectNamespace = "http://ns.apple.com/depthBlurEffect/1.0/";
inline constexpr const char* kDepthBlurEffectPrefix = "depthBlurEffect";
inline constexpr const char* kSimulatedApertureText = "4.500000";

/// The fixed rendering-parameters block of the depth-blur description: 428
/// characters of standard base64, the same for every photo.
const std::string& depthBlurRenderingParameters();

/// A depth object's own auxiliary-data record: its bytes, their description
/// and its XMP (accuracy, filtering, quality). Nothing for an empty map.
std::optional<AuxiliaryImage> auxiliaryRepresentation(const media::DepthData& depth);
/// The matte's record (no XMP).
std::optional<AuxiliaryImage> auxiliaryRepresentation(const media::PortraitEffectsMatte& matte);

/// The crop rectangle of an upright map's extent for a crop ratio, centred,
/// with whole-pixel edges; the extent itself for unknown.
image::Rect auxiliaryCropRect(const image::Rect& extent, CropType crop);

/// The re-rendered depth map as "hdis" disparity with the depth-blur XMP;
/// `photoWidth` and `photoHeight` are the written photo's size. Nothing when
/// there is no depth or it cannot be rendered.
std::optional<AuxiliaryImage> processDepth(const media::DepthDataPtr& depth,
                                           const AuxiliaryGeometry& geometry, double photoWidth,
                                           double photoHeight, std::string* error = nullptr);
/// The re-rendered matte ("L008"); its XMP is left as it was.
std::optional<AuxiliaryImage> processPortraitMatte(const media::PortraitEffectsMattePtr& matte,
                                                   const AuxiliaryGeometry& geometry,
                                                   std::string* error = nullptr);

/// The two markers of a photo with depth: maker-note entry "31" = 1 and EXIF
/// CustomRendered = 8, each only where its dictionary exists.
void addDepthMarkers(foundation::Dictionary& metadata);
