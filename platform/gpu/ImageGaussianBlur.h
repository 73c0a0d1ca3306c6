#pragma once
// Gaussian blur of BGRA8 or R8 textures with a given sigma (in texels).
// Sigmas up to 3 are exact separable blurs. Larger ones, which would cost a
// kernel of dozens of taps per texel, run on a copy reduced by a power of
// two with the remaining sigma, then are scaled back up bilinearly; the
// reduction and the scaling are counted into the blur, so the result stays
// within a few levels of the exact blur while costing a fraction of it.
// The clip rectangle is honoured: only the texels around it are blurred.
// A pass that reads the blurred picture a row at a time can instead take
// the small blurred picture (encodeReduced) and enlarge, with the blur's own
// BlurEnlargement, just the rows and columns it needs.

#include "platform/gpu/Parallel.h"
#include "platform/gpu/UnaryImageKernel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace gpu {

/// How a reduced blur scales its small picture back up: bilinearly, texel
/// centres onto texel centres, reads past the edge taking the edge texel.
/// Placed once for a pair of sizes, it then writes any span of any row; a
/// texel comes out the same whichever span or rows it is written with. Not
/// shared between threads while placed (each keeps its own).
class BlurEnlargement {
public:
    /// Places the columns for a `smallWidth` x `smallHeight` picture
    /// enlarged to `width` x `height`; does nothing while the sizes are the
    /// ones placed.
    void place(int smallWidth, int smallHeight, int width, int height);
    /// Whether the placement is for `small` enlarged to `width` x `height`.
    bool fits(const cv::Mat& small, int width, int height) const {
        return !small.empty() && small.cols == smallWidth_ && small.rows == smallHeight_ && width == width_ &&
               height == height_;
    }
    /// Texels [x0, x1) of row y of the enlarged BGRA8 picture, into
    /// out[x0] ... out[x1 - 1]. `small` is the placed size.
    void enlargeRow(const cv::Mat& small, int y, int x0, int x1, std::uint32_t* out) const;
    /// out[x] = sharp[x] blended with texel x of row y of the enlarged BGRA8
    /// picture by weights[x] (0 ... 256), opaque, for x in [x0, x1): what
    /// enlargeRow and a blend give, in one pass. `out` may be `sharp`.
    void blendRow(const cv::Mat& small, int y, int x0, int x1, const std::uint32_t* sharp,
                  const std::int32_t* weights, std::uint32_t* out) const;
    /// Rows [y0, y1) of the enlarged picture (BGRA8 or R8) into `dst`, of the
    /// placed size and `small`'s type.
    void enlargeRows(const cv::Mat& small, const cv::Mat& dst, int y0, int y1) const;

private:
    /// Row y's place in the small picture: its two rows blended down, for
    /// the columns the span [x0, x1) reads (a thread's own row, valid until
    /// its next call).
    const std::uint32_t* smallRowAt(const cv::Mat& small, int y, int x0, int x1) const;

    int smallWidth_ = 0;
    int smallHeight_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::vector<int> columns_; // per destination column: first source column
    std::vector<std::uint32_t> columnWeights_;
    std::vector<int> runEnds_; // where each run of destination columns of one first column ends
};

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

    /// Takes row y of a picture: its BGRA texels, valid during the call.
    using RowTaker = FunctionRef<void(int y, const std::uint32_t* texels)>;
    /// Makes rows [y0, y1) of a picture one after another on a band's
    /// thread, handing each to `take`.
    using RowMaker = std::function<void(int y0, int y1, RowTaker take)>;
    /// encodeBlockSums with the rows of what `source` is going to hold made
    /// by `makeRows` rather than read from it: the sums are taken before the
    /// picture is written, which may then be written in the same bands as
    /// the passes that read it once it is blurred.
    bool encodeBlockSums(CommandBuffer& commandBuffer, const TexturePtr& source, RowMaker makeRows);
    /// Whether sums were taken for `source` in this buffer for its next
    /// encode() or encodeReduced() of the whole of it.
    bool hasPendingSums(const CommandBuffer& commandBuffer, const TexturePtr& source) const;

    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    /// The size of the small picture that the blur of the whole of a
    /// `width` x `height` picture works on; none where it blurs at full size.
    std::optional<Size> reducedSize(int width, int height) const;

    /// The blur of the whole of `source` (BGRA8) up to its small blurred
    /// picture, written to `reduced` (BGRA8 of reducedSize()); enlarged by a
    /// BlurEnlargement it gives texel for texel what encode() writes. Block
    /// sums taken for `source` in this buffer count as for encode(). False,
    /// encoding nothing, for a clip rectangle, a blur not reduced, other
    /// formats or sizes, or a buffer not taking work.
    bool encodeReduced(CommandBuffer& commandBuffer, const TexturePtr& source, const TexturePtr& reduced);

    struct Scratch;
    struct BlockSums;

private:
    /// The pending sums, when they were taken for `source` in this buffer.
    std::shared_ptr<BlockSums> takeSums(const CommandBuffer& commandBuffer, const TexturePtr& source);

    float sigma_;
    std::shared_ptr<Scratch> scratch_;
    std::shared_ptr<BlockSums> blockSums_;
    std::shared_ptr<BlockSums> pendingSums_; // for the next encode
};

} // namespace gpu
