#pragma once
// A depth or disparity map with what a consumer needs to read it: its type,
// accuracy and whether it was filtered (holes filled, edges smoothed).
// Conversions between depth (metres) and disparity (1/metres) and between
// half and single precision make new maps; the original is never changed.

#include "platform/media/PixelBuffer.h"

#include <memory>
#include <vector>

namespace media {

enum class DepthDataAccuracy { relative = 0, absolute = 1 };
enum class DepthDataQuality { low = 0, high = 1 };

class DepthData {
public:
    /// Null unless `depthDataMap` is one of the four depth/disparity formats.
    static std::shared_ptr<DepthData> create(std::shared_ptr<PixelBuffer> depthDataMap,
                                             DepthDataAccuracy accuracy = DepthDataAccuracy::relative,
                                             bool isFiltered = true,
                                             DepthDataQuality quality = DepthDataQuality::high);

    PixelFormat depthDataType() const { return map_->pixelFormat(); }
    const std::shared_ptr<PixelBuffer>& depthDataMap() const { return map_; }
    DepthDataAccuracy depthDataAccuracy() const { return accuracy_; }
    DepthDataQuality depthDataQuality() const { return quality_; }
    bool isDepthDataFiltered() const { return filtered_; }

    /// The four depth and disparity types: every one is reachable by conversion.
    std::vector<PixelFormat> availableDepthDataTypes() const;
    /// This data as `type` (this object itself when it already is that type);
    /// null when `type` is not a depth or disparity format. Depth 0 becomes
    /// infinite disparity and back; non-finite samples stay non-finite.
    std::shared_ptr<DepthData> converting(PixelFormat type) const;

    /// A copy with its map replaced (same accuracy, filtering and quality);
    /// null when the map is not a depth format.
    std::shared_ptr<DepthData> replacingDepthDataMap(std::shared_ptr<PixelBuffer> map) const;

private:
    DepthData() = default;
    std::shared_ptr<PixelBuffer> map_;
    DepthDataAccuracy accuracy_ = DepthDataAccuracy::relative;
    DepthDataQuality quality_ = DepthDataQuality::high;
    bool filtered_ = true;
};

using DepthDataPtr = std::shared_ptr<DepthData>;

/// The portrait matte: how much each pixel belongs to the person in front
/// (0 background, 255 person), one byte per pixel.
class PortraitEffectsMatte {
public:
    /// Null unless the buffer is a one-component 8-bit buffer.
    static std::shared_ptr<PortraitEffectsMatte> create(std::shared_ptr<PixelBuffer> mattingImage);
    const std::shared_ptr<PixelBuffer>& mattingImage() const { return image_; }
    PixelFormat pixelFormatType() const { return image_->pixelFormat(); }

private:
    PortraitEffectsMatte() = default;
    std::shared_ptr<PixelBuffer> image_;
};

using PortraitEffectsMattePtr = std::shared_ptr<PortraitEffectsMatte>;

} // namespace media
