#pragma once
// Edge magnitude: the length of the 3x3 Sobel gradient of the source's
// luminance, in the source's unit range, clamped to 1. Sources R8 or BGRA8
// (luminance 0.299 R + 0.587 G + 0.114 B); destination R8.

#include "platform/gpu/UnaryImageKernel.h"

#include <cstdint>

namespace gpu {

/// gx² + gy² of the 3x3 Sobel gradient at each of the `width` texels of an
/// R8 row, from that row and the rows above and below it (for rows outside
/// the picture the caller passes the edge row, or a row of zeros); columns
/// outside read as `mode` says.
void sobelSquaredMagnitudes(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                            std::int32_t* squared, int width, EdgeMode mode);

/// The edge magnitude (0 ... 255) that ImageSobel writes for a squared one.
std::uint8_t sobelMagnitude(std::int32_t squared);

/// The least squared magnitude whose edge magnitude reaches `level`, so that
/// a threshold on the magnitude needs no square root.
std::int32_t sobelSquaredMagnitudeReaching(int level);

class ImageSobel : public UnaryImageKernel {
public:
    explicit ImageSobel(DevicePtr device) : UnaryImageKernel(std::move(device)) {}
    bool encode(CommandBuffer& commandBuffer, const TexturePtr& source,
                const TexturePtr& destination) override;
};

} // namespace gpu
