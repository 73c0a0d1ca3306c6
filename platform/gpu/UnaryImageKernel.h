#pragma once
// The common shape of the image filters: made for a device, they encode one
// source-to-destination pass into a command buffer. encode() gives false and
// encodes nothing when the command buffer is not taking work or the
// textures are missing or of formats the filter does not handle.

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"

#include <optional>

namespace gpu {

/// How texels outside the source read: as zero, or as the nearest edge texel.
enum class EdgeMode { zero = 0, clamp = 1 };

/// A rectangle of texels.
struct TexelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const TexelRect&) const = default;
};

class UnaryImageKernel {
public:
    explicit UnaryImageKernel(DevicePtr device) : device_(std::move(device)) {}
    virtual ~UnaryImageKernel() = default;

    EdgeMode edgeMode() const { return edgeMode_; }
    void setEdgeMode(EdgeMode mode) { edgeMode_ = mode; }
    const DevicePtr& device() const { return device_; }
    /// Only destination texels inside the clip rectangle are written (all of
    /// them without one). Filters that do not honour it say so.
    const std::optional<TexelRect>& clipRect() const { return clipRect_; }
    void setClipRect(std::optional<TexelRect> rect) { clipRect_ = rect; }

    virtual bool encode(CommandBuffer& commandBuffer, const TexturePtr& source,
                        const TexturePtr& destination) = 0;

private:
    DevicePtr device_;
    EdgeMode edgeMode_ = EdgeMode::zero;
    std::optional<TexelRect> clipRect_;
};

} // namespace gpu
