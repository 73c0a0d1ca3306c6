#pragma once
// Shader functions as the CPU runs them. A kernel runs over a band of the
// dispatch grid (all columns of some rows) and loops over its threads
// itself; threads past a texture's edge are the kernel's to skip, as on a
// GPU. A vertex function turns one vertex into a clip-space position and up
// to four varyings; a fragment function fills one horizontal span of BGRA8
// pixels from the varyings at the span's first pixel centre and their step
// per pixel, or, made to take blocks, the pieces of a run of rows' spans at
// once.

#include "platform/gpu/Types.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace gpu {

constexpr std::size_t maximumTextureBindings = 8;
constexpr std::size_t maximumBufferBindings = 8;

struct BufferBinding {
    const void* data = nullptr;
    std::size_t length = 0;
};

/// What a kernel sees during one dispatch: the bound textures' texels
/// (empty matrices where nothing is bound) and buffers.
struct KernelArguments {
    std::array<cv::Mat, maximumTextureBindings> textures;
    std::array<BufferBinding, maximumBufferBindings> buffers;
    GridSize threadsPerGrid;
};

/// Thread positions x in [x0, x1), y in [y0, y1).
struct GridRange {
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
};

using KernelBody = std::function<void(const KernelArguments&, const GridRange&)>;

struct VertexArguments {
    std::array<BufferBinding, maximumBufferBindings> buffers;
};

struct VertexOut {
    float position[4] = {0, 0, 0, 1};
    float varyings[4] = {0, 0, 0, 0};
};

using VertexBody = std::function<VertexOut(const VertexArguments&, std::uint32_t vertexID)>;

struct FragmentArguments {
    std::array<cv::Mat, maximumTextureBindings> textures;
};

/// `count` BGRA8 pixels starting at `destination`, pixel (x, y) of the target.
struct FragmentSpan {
    std::uint8_t* destination = nullptr;
    int x = 0;
    int y = 0;
    int count = 0;
    float varyings[4] = {0, 0, 0, 0};
    float step[4] = {0, 0, 0, 0};
    /// The pixels [begin, end) of the span that this call draws. A fragment
    /// made to take pieces gets a span piece by piece, the pieces of
    /// neighbouring rows one after another, so that the texels they share
    /// are read while still cached; other fragments get whole spans.
    int begin = 0;
    int end = 0;
};

/// Whether a fragment draws only [begin, end) of each span it is given.
enum class FragmentPieces { whole, pieces };

/// Whether a fragment reads the target's pixels (`reads`) or writes each
/// pixel it draws without reading it (`overwrites`), so that a clear is
/// needed only where nothing is drawn.
enum class FragmentTarget { reads, overwrites };

using FragmentBody = std::function<void(const FragmentArguments&, const FragmentSpan&)>;

/// The spans of one triangle on consecutive target rows (some rows may be
/// missing where the piece misses the triangle), each cut to the same piece
/// of columns: [begin, end) is set and not empty. A fragment that takes
/// blocks draws them as its span body would one by one, and can share the
/// work the rows have in common (the texels a turned quad's neighbouring
/// rows read).
using FragmentBlockBody = std::function<void(const FragmentArguments&, std::span<const FragmentSpan>)>;

enum class FunctionType { vertex = 1, fragment = 2, kernel = 3 };

/// What a kernel reads of the textures other work of its buffer writes:
/// `anyTexel`, or only the texels of the grid rows it is given (`ownRows`),
/// which lets its dispatch run band by band with its neighbours'.
enum class KernelReach { anyTexel, ownRows };

class Function {
public:
    static std::shared_ptr<Function> makeKernel(std::string name, KernelBody body,
                                                KernelReach reach = KernelReach::anyTexel);
    static std::shared_ptr<Function> makeVertex(std::string name, VertexBody body);
    static std::shared_ptr<Function> makeFragment(std::string name, FragmentBody body,
                                                  FragmentPieces pieces = FragmentPieces::whole,
                                                  FragmentTarget target = FragmentTarget::reads);
    /// A fragment drawn in pieces, a block of rows' pieces per call of
    /// `block`; `body` draws single spans where a caller has no blocks.
    static std::shared_ptr<Function> makeFragment(std::string name, FragmentBody body,
                                                  FragmentBlockBody block,
                                                  FragmentTarget target = FragmentTarget::reads);

    const std::string& name() const { return name_; }
    FunctionType functionType() const { return type_; }
    const KernelBody& kernel() const { return kernel_; }
    const VertexBody& vertex() const { return vertex_; }
    const FragmentBody& fragment() const { return fragment_; }
    /// Empty unless the fragment takes blocks.
    const FragmentBlockBody& fragmentBlock() const { return fragmentBlock_; }
    KernelReach reach() const { return reach_; }
    bool takesPieces() const { return pieces_ == FragmentPieces::pieces; }
    bool overwritesTarget() const { return target_ == FragmentTarget::overwrites; }

private:
    Function() = default;
    std::string name_;
    FunctionType type_ = FunctionType::kernel;
    KernelBody kernel_;
    VertexBody vertex_;
    FragmentBody fragment_;
    FragmentBlockBody fragmentBlock_;
    FragmentPieces pieces_ = FragmentPieces::whole;
    FragmentTarget target_ = FragmentTarget::reads;
    KernelReach reach_ = KernelReach::anyTexel;
};

using FunctionPtr = std::shared_ptr<Function>;

} // namespace gpu
