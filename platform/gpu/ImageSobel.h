#pragma once
// Edge magnitude: the length of the 3x3 Sobel gradient of the source's
// luminance, in the source's unit range, clamped to 1. Sources R8 or BGRA8
// (luminance 0.299 R + 0.587 G + 0.114 B); destination R8.

#include "platform/gpu/UnaryImageKernel.h"

namespace gpu {

class ImageSobel : public UnaryImageKernel {
public:
    explicit ImageSobel(DevicePtr device) : UnaryImageKernel(std::move(device)) {}
    bool encode(CommandBuffer& commandBuffer, const TexturePtr& source,
                const TexturePtr& destination) override;
};

} // namespace gpu
