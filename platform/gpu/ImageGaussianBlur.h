#pragma once
// Gaussian blur of BGRA8 or R8 textures with a given sigma (in texels).
// Sigmas up to 3 are exact separable blurs. Larger ones, which would cost a
// kernel of dozens of taps per texel, run on a copy reduced by a power of
// two with the remaining sigma, then are scaled back up bilinearly; the
// reduction and the scaling are counted into the blur, so the result stays
// within a few levels of the exact blur while costing a fraction of it.
// The clip rectangle is honoured: only the texels around it are blurred.

#include "platform/gpu/UnaryImageKernel.h"

#include <memory>

namespace gpu {

class ImageGaussianBlur : public UnaryImageKernel {
public:
    ImageGaussianBlur(DevicePtr device, float sigma);
    float sigma() const { return sigma_; }

    /// Source and destination of the same size and format (BGRA8 or R8);
    /// they may be the same texture.
    bool encode(CommandBuffer& commandBuffer, const TexturePtr& source,
                const TexturePtr& destination) override;

    /// Row work that takes the reduced copy's block sums from `source`'s
    /// rows, to be encoded right after the row work that writes them, so
    /// that it reads each band's rows while they are still cached. The next
    /// encode() of the whole of `source` in this buffer then reduces from
    /// the sums instead of reading the picture again. Nothing is encoded
    /// (and encode reads the picture) for blurs that are not reduced, a clip
    /// rectangle, or a picture other than BGRA8. False when the buffer is
    /// not taking work.
    bool encodeBlockSums(CommandBuffer& commandBuffer, const TexturePtr& source);

    struct Scratch;
    struct BlockSums;

private:
    float sigma_;
    std::shared_ptr<Scratch> scratch_;
    std::shared_ptr<BlockSums> blockSums_;
    std::shared_ptr<BlockSums> pendingSums_; // for the next encode
};

} // namespace gpu
