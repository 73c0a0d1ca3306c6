#pragma once
// Lanczos (a = 3) resampling of BGRA8 or R8 textures. With a scale
// transform, destination texel centres map back onto the source through
// source = (destination - translate) / scale; without one the whole source
// fills the whole destination. Reads outside the source take the nearest
// edge texel. Shrinking widens the kernel so the result does not alias.

#include "platform/gpu/UnaryImageKernel.h"

#include <memory>
#include <optional>

namespace gpu {

struct ScaleTransform {
    double scaleX = 1;
    double scaleY = 1;
    double translateX = 0;
    double translateY = 0;
    bool operator==(const ScaleTransform&) const = default;
};

class ImageLanczosScale : public UnaryImageKernel {
public:
    explicit ImageLanczosScale(DevicePtr device);

    const std::optional<ScaleTransform>& scaleTransform() const { return transform_; }
    /// Scales must be finite and positive; false (and no change) otherwise.
    bool setScaleTransform(std::optional<ScaleTransform> transform);

    /// Source and destination of one format (BGRA8 or R8), distinct textures.
    bool encode(CommandBuffer& commandBuffer, const TexturePtr& source,
                const TexturePtr& destination) override;

    struct Scratch;

private:
    std::optional<ScaleTransform> transform_;
    std::shared_ptr<Scratch> scratch_;
};

} // namespace gpu
