#pragma once
// Auxiliary maps as planes for the image codecs: 8 bits, or up to 16 for a
// float map where the codec keeps them. Float maps (disparity, depth) are
// quantised over their value range; the range, the pixel format and the kind
// of map go into the map's XMP, so that reading restores them.

#include "platform/image/AuxiliaryDataInfo.h"
#include "platform/image/Metadata.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace image::internal {

inline constexpr const char* kAuxiliaryNamespace = "http://ns.merrowfield.com/vantorelle/auxiliary/1.0/";
inline constexpr const char* kAuxiliaryPrefix = "vantorelleAux";
/// Bits of a float map in a HEIC file, stored without loss.
inline constexpr int kHeicAuxiliaryFloatBitDepth = 12;
/// The largest auxiliary map written or read: a side, and all its pixels.
inline constexpr std::int64_t kMaxAuxiliarySide = 16384;
inline constexpr std::int64_t kMaxAuxiliaryPixels = 64ll * 1024 * 1024;
/// The pixels a reader decodes an auxiliary map to: no more than one can be
/// written with, nor than the source allows.
inline std::uint64_t auxiliaryPixelLimit(std::uint64_t sourceLimit) {
    return std::min<std::uint64_t>(sourceLimit, kMaxAuxiliaryPixels);
}

struct AuxiliaryPlane {
    AuxiliaryDataType type = AuxiliaryDataType::disparity;
    cv::Mat plane;    ///< CV_8UC1, or CV_16UC1 holding `bitDepth` bits
    int bitDepth = 8; ///< bits per sample of `plane`
    Metadata xmp;     ///< the map's own XMP plus the description above
};

/// Checks the description against the data and makes the plane. A float map
/// is quantised to `floatBitDepth` bits (8 ... 16); the matte is always 8.
std::optional<AuxiliaryPlane> encodeAuxiliaryPlane(AuxiliaryDataType type, const AuxiliaryDataInfo& info,
                                                   std::string* error, int floatBitDepth = 8);

/// The kind of map a plane's XMP names, if it names one.
std::optional<AuxiliaryDataType> auxiliaryTypeFromXMP(const Metadata& xmp);

/// Restores the data from a decoded plane (CV_8UC1, or CV_16UC1 holding
/// `bitDepth` bits) and its XMP; our own description entries are removed from
/// the returned metadata. Planes without the description come back as
/// one-component 8-bit data (the top eight bits of a deeper plane).
AuxiliaryDataInfo decodeAuxiliaryPlane(const cv::Mat& plane, std::optional<Metadata> xmp, int bitDepth = 8);

/// "depth map", ...: what the readers' errors call a kind of map.
const char* auxiliaryName(AuxiliaryDataType type);

} // namespace image::internal
