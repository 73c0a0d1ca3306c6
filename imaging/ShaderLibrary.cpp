#include "imaging/ShaderLibrary.h"

#include "platform/gpu/Function.h"
#include "platform/gpu/ImageGaussianBlur.h"
#include "platform/gpu/ImageSobel.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/VectorClones.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace ShaderLibrary {

namespace {

using gpu::FragmentArguments;
using gpu::FragmentSpan;
using gpu::GridRange;
using gpu::KernelArguments;

inline std::uint8_t clamp8(int v) {
    return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The row loops below are plain arithmetic the compiler vectorises; an AVX2
// version is picked at run time where the processor has it.

inline std::uint32_t clampTo8(int v) {
    return std::uint32_t(std::min(std::max(v, 0), 255));
}

GPU_VECTOR_CLONES void convertRow(const std::uint8_t* __restrict y, const std::int16_t* __restrict dB,
                                  const std::int16_t* __restrict dG, const std::int16_t* __restrict dR,
                                  std::uint32_t* __restrict out, int n) {
    for (int x = 0; x < n; ++x) {
        const int l = y[x];
        out[x] = clampTo8(l + dB[x]) | clampTo8(l + dG[x]) << 8 | clampTo8(l + dR[x]) << 16 | 0xFF000000u;
    }
}

/// (a * (256 - w) + b * w) / 256 for the four bytes of two BGRA texels at
/// once, two lanes per multiply (w from 0 to 256).
inline std::uint32_t lerpTexel(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t iw = 256 - w;
    const std::uint32_t rb =
        (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
    const std::uint32_t ag =
        (((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w + 0x00800080u) & 0xFF00FF00u;
    return rb | ag;
}

GPU_VECTOR_CLONES void blendRow(const std::uint32_t* __restrict sharp,
                                const std::uint32_t* __restrict blurred,
                                const std::int32_t* __restrict weight, std::uint32_t* out, int n) {
    for (int x = 0; x < n; ++x)
        out[x] = lerpTexel(sharp[x], blurred[x], std::uint32_t(weight[x])) | 0xFF000000u;
}

/// Rows of the grid that lie inside the texture.
inline int endRow(const GridRange& r, const cv::Mat& t) {
    return std::min(r.y1, t.rows);
}
inline int endColumn(const GridRange& r, const cv::Mat& t) {
    return std::min(r.x1, t.cols);
}

struct YCbCrTables {
    std::array<int, 256> r, gb, gr, b;
    YCbCrTables() {
        // Full-range BT.709, 16-bit fixed point.
        for (int i = 0; i < 256; ++i) {
            const int c = i - 128;
            r[i] = (103206 * c + 32768) >> 16;
            gb[i] = -12276 * c;
            gr[i] = -30679 * c;
            b[i] = (121609 * c + 32768) >> 16;
        }
    }
};

/// The colour offsets of `pairs` chroma samples, each for the two luma
/// columns it covers: the tables' sums worked out in place.
GPU_VECTOR_CLONES void chromaOffsets(const std::uint8_t* __restrict chroma, std::int16_t* __restrict dB,
                                     std::int16_t* __restrict dG, std::int16_t* __restrict dR, int pairs) {
    for (int cx = 0; cx < pairs; ++cx) {
        const int cb = chroma[2 * cx] - 128;
        const int cr = chroma[2 * cx + 1] - 128;
        const auto b = std::int16_t((121609 * cb + 32768) >> 16);
        const auto g = std::int16_t((-12276 * cb + -30679 * cr + 32768) >> 16);
        const auto r = std::int16_t((103206 * cr + 32768) >> 16);
        dB[2 * cx] = dB[2 * cx + 1] = b;
        dG[2 * cx] = dG[2 * cx + 1] = g;
        dR[2 * cx] = dR[2 * cx + 1] = r;
    }
}

void planarToRgba(const KernelArguments& a, const GridRange& g) {
    const cv::Mat& luma = a.textures[0];
    const cv::Mat& chroma = a.textures[1];
    cv::Mat out = a.textures[2];
    if (luma.empty() || chroma.empty() || out.empty() || out.type() != CV_8UC4) return;
    static const YCbCrTables t;
    const int rows = std::min(endRow(g, luma), out.rows);
    const int cols = std::min(endColumn(g, luma), out.cols);
    if (cols <= 0) return;
    const int chromaCols = chroma.cols;
    // The chroma row's colour offsets, one per luma column, so that the
    // per-pixel loop is plain arithmetic the compiler vectorises.
    thread_local std::vector<std::int16_t> offsets;
    offsets.resize(std::size_t(cols) * 3);
    std::int16_t* dB = offsets.data();
    std::int16_t* dG = dB + cols;
    std::int16_t* dR = dG + cols;
    int chromaRow = -1;
    for (int y = g.y0; y < rows; ++y) {
        const int cy = std::min(y / 2, chroma.rows - 1);
        if (cy != chromaRow) {
            chromaRow = cy;
            const std::uint8_t* C = chroma.ptr(cy);
            // Pairs of columns that share a chroma sample, then the columns
            // past the chroma plane's edge, which take its last sample.
            const int pairs = std::min(cols / 2, chromaCols);
            chromaOffsets(C, dB, dG, dR, pairs);
            for (int x = 2 * pairs; x < cols; ++x) {
                const int cx = std::min(x >> 1, chromaCols - 1);
                const int cb = C[2 * cx];
                const int cr = C[2 * cx + 1];
                dB[x] = std::int16_t(t.b[cb]);
                dG[x] = std::int16_t((t.gb[cb] + t.gr[cr] + 32768) >> 16);
                dR[x] = std::int16_t(t.r[cr]);
            }
        }
        convertRow(luma.ptr(y), dB, dG, dR, reinterpret_cast<std::uint32_t*>(out.ptr(y)), cols);
    }
}

void copyShader(const KernelArguments& a, const GridRange& g) {
    const cv::Mat& src = a.textures[0];
    cv::Mat dst = a.textures[1];
    if (src.empty() || dst.empty() || src.type() != dst.type()) return;
    const int rows = std::min(endRow(g, src), dst.rows);
    const int cols = std::min(endColumn(g, src), dst.cols);
    if (cols <= g.x0) return;
    const std::size_t bytes = std::size_t(cols - g.x0) * src.elemSize();
    for (int y = g.y0; y < rows; ++y)
        std::memcpy(dst.ptr(y) + g.x0 * src.elemSize(), src.ptr(y) + g.x0 * src.elemSize(), bytes);
}

/// A BGRA texel of `bgr`, opaque.
constexpr std::uint32_t opaqueWord(const std::uint8_t (&bgr)[3]) {
    return std::uint32_t(bgr[0]) | std::uint32_t(bgr[1]) << 8 | std::uint32_t(bgr[2]) << 16 | 0xFF000000u;
}

/// The clipping stripes over the texels [x0, x1) of row y of the picture.
GPU_VECTOR_CLONES void stripeRow(const std::uint8_t* __restrict luma, std::uint32_t* __restrict out, int y,
                                 int x0, int x1) {
    constexpr std::uint32_t colour = opaqueWord(clippingColorBGR);
    constexpr unsigned half = clippingStripePeriod / 2;
    for (int x = x0; x < x1; ++x) {
        const bool stripe = luma[x] >= clippingLevel && unsigned(x + y) % clippingStripePeriod < half;
        out[x] = stripe ? colour : out[x];
    }
}

/// The peaking colour over the texels [x0, x1) of a row whose squared edge
/// magnitudes reach `from`.
GPU_VECTOR_CLONES void peakRow(const std::int32_t* __restrict squared, std::int32_t from,
                               std::uint32_t* __restrict out, int x0, int x1) {
    constexpr std::uint32_t colour = opaqueWord(peakingColorBGR);
    for (int x = x0; x < x1; ++x)
        out[x] = squared[x] >= from ? colour : out[x];
}

/// Copies the texels [x0, x1) of a row when the kernel does not work in place.
void copyUnlessInPlace(const cv::Mat& in, cv::Mat& out, int y, int x0, int x1) {
    if (in.data != out.data && x1 > x0)
        std::memcpy(out.ptr(y) + 4 * std::size_t(x0), in.ptr(y) + 4 * std::size_t(x0),
                    4 * std::size_t(x1 - x0));
}

void clippingWarnings(const KernelArguments& a, const GridRange& g) {
    const cv::Mat& luma = a.textures[0];
    const cv::Mat& in = a.textures[1];
    cv::Mat out = a.textures[2];
    if (luma.empty() || in.empty() || out.empty()) return;
    const int rows = std::min({endRow(g, luma), in.rows, out.rows});
    const int cols = std::min({endColumn(g, luma), in.cols, out.cols});
    for (int y = g.y0; y < rows; ++y) {
        copyUnlessInPlace(in, out, y, g.x0, cols);
        stripeRow(luma.ptr(y), reinterpret_cast<std::uint32_t*>(out.ptr(y)), y, g.x0, cols);
    }
}

void focusPeaking(const KernelArguments& a, const GridRange& g) {
    const cv::Mat& luma = a.textures[0];
    const cv::Mat& in = a.textures[1];
    cv::Mat out = a.textures[2];
    if (luma.empty() || in.empty() || out.empty() || luma.type() != CV_8UC1) return;
    const int rows = std::min({endRow(g, luma), in.rows, out.rows});
    const int cols = std::min({endColumn(g, luma), in.cols, out.cols});
    // The edge magnitude comes from the luma rows above and below, which no
    // pass writes, so each band works out its own rows' edges.
    static const std::int32_t from = gpu::sobelSquaredMagnitudeReaching(peakingLevel);
    thread_local std::vector<std::int32_t> squared;
    squared.resize(std::size_t(luma.cols));
    for (int y = g.y0; y < rows; ++y) {
        gpu::sobelSquaredMagnitudes(luma.ptr(std::max(y - 1, 0)), luma.ptr(y),
                                    luma.ptr(std::min(y + 1, luma.rows - 1)), squared.data(), luma.cols,
                                    gpu::EdgeMode::clamp);
        copyUnlessInPlace(in, out, y, g.x0, cols);
        peakRow(squared.data(), from, reinterpret_cast<std::uint32_t*>(out.ptr(y)), g.x0, cols);
    }
}

/// The blend weights (0 ... 256) of one output row from the weights across
/// of the depth rows above and below it; true when any is above 0.
GPU_VECTOR_CLONES bool weightRow(const float* __restrict top, const float* __restrict bottom, float ay,
                                 std::int32_t* __restrict weights, int x0, int x1) {
    std::int32_t any = 0;
    for (int x = x0; x < x1; ++x) {
        const std::int32_t w = std::int32_t((top[x] + (bottom[x] - top[x]) * ay) * 256.0f + 0.5f);
        weights[x] = w;
        any |= std::int32_t(w > 0);
    }
    return any != 0;
}

/// How far a depth that is finite and above 0 blurs (0 ... 1), seen from the
/// focus depth: portraitBlurWeight's rule, inlined into the row loop.
inline float blurWeightOf(float depth, float focusDepth) {
    const float r = std::abs(depth - focusDepth) / focusDepth;
    const float t =
        std::clamp((r - portraitSharpUntil) / (portraitBlurredFrom - portraitSharpUntil), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

/// The blur weights of a row of half-float depths, inline rather than a call
/// per depth. A depth's value is its magnitude's bits in a float's place
/// scaled by 2^112, exact for normal and subnormal halves alike; depths that
/// are not finite and above 0 (sign set, infinite, not a number, zero) weigh 0.
GPU_VECTOR_CLONES void blurWeightRow(const std::uint16_t* __restrict depth, float focusDepth,
                                     float* __restrict weights, int n) {
    for (int x = 0; x < n; ++x) {
        const std::uint32_t h = depth[x];
        const float d = std::bit_cast<float>((h & 0x7fffu) << 13) * 0x1p112f;
        const float w = blurWeightOf(d, focusDepth);
        weights[x] = h != 0 && h < 0x7c00u ? w : 0.0f;
    }
}

/// A depth row's weights across, one per output column, each between the
/// depth columns its place falls between.
GPU_VECTOR_CLONES void acrossRow(const float* __restrict w, const int* __restrict column,
                                 const int* __restrict nextColumn, const float* __restrict fraction,
                                 float* __restrict across, int x0, int x1) {
    for (int x = x0; x < x1; ++x)
        across[x] = w[column[x]] + (w[nextColumn[x]] - w[column[x]]) * fraction[x];
}

/// Where an output row's depth columns fall: for each output column the
/// depth column it starts from, the next, and the fraction (in 256ths) of the
/// way to it. Kept per thread between dispatches of the same sizes.
struct DepthColumns {
    void place(int depthWidth, int width, int columns) {
        if (depthWidth == depthWidth_ && width == width_ && columns == int(column.size())) return;
        depthWidth_ = depthWidth;
        width_ = width;
        column.resize(std::size_t(columns));
        nextColumn.resize(std::size_t(columns));
        fraction.resize(std::size_t(columns));
        for (int x = 0; x < columns; ++x) {
            const float fx =
                std::clamp((x + 0.5f) * depthWidth / float(width) - 0.5f, 0.0f, float(depthWidth - 1));
            const int j = std::min(int(fx), std::max(0, depthWidth - 2));
            column[x] = j;
            nextColumn[x] = std::min(j + 1, depthWidth - 1);
            fraction[x] = int(std::lround((fx - j) * 256.0f)) * (1.0f / 256.0f);
        }
    }
    std::vector<int> column, nextColumn;
    std::vector<float> fraction;

private:
    int depthWidth_ = 0;
    int width_ = 0;
};

/// out = sharp with its alpha opaque: what the blend gives where its weight is 0.
GPU_VECTOR_CLONES void opaqueRow(const std::uint32_t* __restrict sharp, std::uint32_t* out, int n) {
    for (int x = 0; x < n; ++x)
        out[x] = sharp[x] | 0xFF000000u;
}

void portrait(const KernelArguments& a, const GridRange& g) {
    const cv::Mat& sharp = a.textures[0];
    const cv::Mat& blurred = a.textures[1];
    const cv::Mat& depth = a.textures[2];
    cv::Mat out = a.textures[3];
    if (sharp.empty() || blurred.empty() || depth.empty() || out.empty() || depth.type() != CV_16FC1) return;
    if (!a.buffers[0].data || a.buffers[0].length < sizeof(float)) return;
    float focus = 0;
    std::memcpy(&focus, a.buffers[0].data, sizeof focus);
    // A blurred picture smaller both ways than the output is a reduced
    // blur's small picture: the rows that blend are enlarged from it here,
    // one at a time, as the blur would have enlarged them.
    const bool reduced = blurred.cols < out.cols && blurred.rows < out.rows;
    const int rows = std::min({endRow(g, out), sharp.rows, reduced ? out.rows : blurred.rows});
    const int cols = std::min({endColumn(g, out), sharp.cols, reduced ? out.cols : blurred.cols});
    if (!(focus > 0) || !std::isfinite(focus)) {
        // No focus depth to compare with: the picture stays sharp.
        if (sharp.data != out.data)
            for (int y = g.y0; y < rows; ++y)
                std::memcpy(out.ptr(y), sharp.ptr(y), std::size_t(cols) * 4);
        return;
    }
    const int dw = depth.cols, dh = depth.rows;
    // The depth map has a size of its own and is sampled bilinearly in
    // normalised coordinates. The blur weights (0 ... 256) of the depth rows
    // this band reads are worked out once; each output row then takes a row
    // of weights, one per pixel, and blends.
    auto depthRow = [&](int y) {
        return std::clamp((y + 0.5f) * dh / float(out.rows) - 0.5f, 0.0f, float(dh - 1));
    };
    if (rows <= g.y0 || cols <= g.x0) return;
    const int firstDepthRow = int(depthRow(g.y0));
    const int lastDepthRow = std::min(int(depthRow(rows - 1)) + 1, dh - 1);
    thread_local std::vector<float> depthWeights;
    thread_local std::vector<float> acrossWeights;
    thread_local std::vector<int> blurredFrom, blurredTo; // per depth row: where its weights are not 0
    thread_local std::vector<std::int32_t> rowWeights;
    thread_local DepthColumns columns;
    thread_local std::vector<std::uint32_t> enlargedRow;
    thread_local gpu::BlurEnlargement enlargement;
    if (reduced) {
        enlargement.place(blurred.cols, blurred.rows, out.cols, out.rows);
        enlargedRow.resize(std::size_t(cols));
    }
    const std::size_t depthRows = std::size_t(lastDepthRow - firstDepthRow + 1);
    depthWeights.resize(depthRows * dw);
    acrossWeights.resize(depthRows * cols);
    blurredFrom.resize(depthRows);
    blurredTo.resize(depthRows);
    rowWeights.resize(std::size_t(cols));
    columns.place(dw, out.cols, cols);
    // Each depth row's weights across, worked out once for all the output
    // rows between it and its neighbours, and the columns they are not 0
    // between: outside them, and between the two rows' spans, every weight
    // of an output row is 0.
    for (std::size_t r = 0; r < depthRows; ++r) {
        float* w = &depthWeights[r * dw];
        float* across = &acrossWeights[r * cols];
        blurWeightRow(depth.ptr<std::uint16_t>(firstDepthRow + int(r)), focus, w, dw);
        acrossRow(w, columns.column.data(), columns.nextColumn.data(), columns.fraction.data(), across, g.x0,
                  cols);
        int from = g.x0, to = cols;
        while (from < to && across[from] == 0.0f)
            ++from;
        while (to > from && across[to - 1] == 0.0f)
            --to;
        blurredFrom[r] = from;
        blurredTo[r] = to;
    }
    const bool inPlace = sharp.data == out.data;
    for (int y = g.y0; y < rows; ++y) {
        const float fy = depthRow(y);
        const int r0 = int(fy);
        const int r1 = std::min(r0 + 1, dh - 1);
        const float ay = fy - r0;
        const std::size_t i0 = std::size_t(r0 - firstDepthRow), i1 = std::size_t(r1 - firstDepthRow);
        const float* top = &acrossWeights[i0 * cols];
        const float* bottom = &acrossWeights[i1 * cols];
        const int from = std::min(blurredFrom[i0], blurredFrom[i1]);
        const int to = std::max(blurredTo[i0], blurredTo[i1]);
        const auto* s = reinterpret_cast<const std::uint32_t*>(sharp.ptr(y));
        auto* o = reinterpret_cast<std::uint32_t*>(out.ptr(y));
        if (from >= to || !weightRow(top, bottom, ay, rowWeights.data(), from, to)) {
            // All in focus: the sharp picture stands.
            if (!inPlace) std::memcpy(o + g.x0, s + g.x0, std::size_t(cols - g.x0) * 4);
            continue;
        }
        const std::uint32_t* b = reinterpret_cast<const std::uint32_t*>(reduced ? nullptr : blurred.ptr(y));
        if (reduced) {
            enlargement.enlargeRow(blurred, y, from, to, enlargedRow.data());
            b = enlargedRow.data();
        }
        opaqueRow(s + g.x0, o + g.x0, from - g.x0);
        blendRow(s + from, b + from, rowWeights.data() + from, o + from, to - from);
        opaqueRow(s + to, o + to, cols - to);
    }
}

gpu::VertexOut vertexMain(const gpu::VertexArguments& a, std::uint32_t id) {
    gpu::VertexOut out;
    const auto& buffer = a.buffers[0];
    if (!buffer.data || buffer.length < (id + 1) * 4 * sizeof(float)) return out;
    float v[4];
    std::memcpy(v, static_cast<const std::uint8_t*>(buffer.data) + id * 4 * sizeof(float), sizeof v);
    out.position[0] = v[0];
    out.position[1] = v[1];
    out.position[2] = 0;
    out.position[3] = 1;
    out.varyings[0] = v[2];
    out.varyings[1] = v[3];
    return out;
}

/// n pixels down a texture column: pixel i blends the rows its coordinate
/// fy + i dy (16.16 fixed point) falls between, taken from `across` (the
/// column pair's rows blended across, from row `first`).
GPU_VECTOR_CLONES void blendColumn(const std::uint32_t* __restrict across, int first, int H, std::int64_t fy,
                                   std::int64_t dy, std::int64_t maxY, std::uint32_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        const std::int64_t cy = std::clamp<std::int64_t>(fy + dy * i, 0, maxY);
        const int y0 = int(cy >> 16), y1 = std::min(y0 + 1, H - 1);
        const std::uint32_t ay = std::uint32_t(cy >> 8) & 255u;
        out[i] = lerpTexel(across[y0 - first], across[y1 - first], ay) | 0xFF000000u;
    }
}

/// out[i] = the blend of a[i] and b[i] by the weight w (0 ... 256).
GPU_VECTOR_CLONES void lerpRun(const std::uint32_t* __restrict a, const std::uint32_t* __restrict b,
                               std::uint32_t w, std::uint32_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = lerpTexel(a[i], b[i], w);
}

/// out[i] = the blend of a[i] and b[i] by w[i], opaque.
GPU_VECTOR_CLONES void lerpRunOpaque(const std::uint32_t* __restrict a, const std::uint32_t* __restrict b,
                                     const std::uint32_t* __restrict w, std::uint32_t* __restrict out,
                                     int n) {
    for (int i = 0; i < n; ++i)
        out[i] = lerpTexel(a[i], b[i], w[i]) | 0xFF000000u;
}

/// The weights of pixels fy + i dy (16.16 fixed point) down a column, in
/// 32-bit steps.
GPU_VECTOR_CLONES void columnWeights(std::int32_t fy, std::int32_t dy, std::int32_t maxY,
                                     std::uint32_t* __restrict weight, int n) {
    for (int i = 0; i < n; ++i)
        weight[i] = std::uint32_t(std::min(std::max(fy + dy * i, 0), maxY) >> 8) & 255u;
}

/// blendColumn where every coordinate fits 32 bits and `across` holds one
/// more entry past row H - 1 (a copy of it), so each pixel reads the pair
/// at its row and the next: the same pixels, with the blends vectorised.
void blendColumnSteps(const std::uint32_t* across, int first, std::int32_t fy, std::int32_t dy,
                      std::int32_t maxY, std::uint32_t* out, int n) {
    constexpr int chunk = 64;
    alignas(32) std::uint32_t weight[chunk], a[chunk], b[chunk];
    for (int i0 = 0; i0 < n; i0 += chunk) {
        const int m = std::min(chunk, n - i0);
        const std::int32_t start = fy + dy * i0;
        columnWeights(start, dy, maxY, weight, m);
        // The rows are stepped here rather than read back from a table the
        // vector loop wrote: narrow reads of wide writes stall.
        std::int32_t y = start;
        for (int i = 0; i < m; ++i, y += dy) {
            const int k = (std::min(std::max(y, 0), maxY) >> 16) - first;
            a[i] = across[k];
            b[i] = across[k + 1];
        }
        lerpRunOpaque(a, b, weight, out + i0, m);
    }
}

// Draws the pixels [begin, end) of the span: the coordinates are those of
// the span's start stepped on in fixed point, so a span drawn in pieces
// gives the same pixels as one drawn whole.
void fragmentMain(const FragmentArguments& a, const FragmentSpan& span) {
    const cv::Mat& t = a.textures[0];
    const int begin = std::max(0, span.begin), end = std::min(span.count, span.end);
    if (end <= begin) return;
    auto* o = reinterpret_cast<std::uint32_t*>(span.destination);
    if (t.empty() || t.type() != CV_8UC4) {
        std::memset(o + begin, 0, std::size_t(end - begin) * 4);
        return;
    }
    const int W = t.cols, H = t.rows;
    // Texel coordinates in 16.16 fixed point at the span's start, and their
    // step per pixel; reads past the edge take the edge texel.
    constexpr double one = 65536.0;
    std::int64_t fx = std::llround((double(span.varyings[0]) * W - 0.5) * one);
    std::int64_t fy = std::llround((double(span.varyings[1]) * H - 0.5) * one);
    const std::int64_t dx = std::llround(double(span.step[0]) * W * one);
    const std::int64_t dy = std::llround(double(span.step[1]) * H * one);
    fx += dx * begin;
    fy += dy * begin;
    const std::int64_t maxX = std::int64_t(W - 1) << 16, maxY = std::int64_t(H - 1) << 16;
    const std::uint8_t* base = t.data;
    const std::size_t stride = t.step[0];
    auto texel = [&](int x, int y) {
        std::uint32_t p;
        std::memcpy(&p, base + std::size_t(y) * stride + 4 * std::size_t(x), 4);
        return p;
    };
    if (dx == 0) {
        // The viewfinder's quad walks down a texture column along each span:
        // the column pair and its weight are fixed, so each texture row the
        // piece reads is blended across once, and each pixel then blends two
        // of those rows.
        const std::int64_t cx = std::clamp<std::int64_t>(fx, 0, maxX);
        const int x0 = int(cx >> 16), x1 = std::min(x0 + 1, W - 1);
        const std::uint32_t ax = std::uint32_t(cx >> 8) & 255u;
        const std::int64_t firstY = std::clamp<std::int64_t>(fy, 0, maxY);
        const std::int64_t lastY = std::clamp<std::int64_t>(fy + dy * (end - 1 - begin), 0, maxY);
        const int rowFrom = int(std::min(firstY, lastY) >> 16);
        const int rowTo = std::min(int(std::max(firstY, lastY) >> 16) + 1, H - 1);
        const int count = rowTo - rowFrom + 1;
        thread_local std::vector<std::uint32_t> across, left, right;
        across.resize(std::size_t(count) + 1);
        // The two columns side by side are one 8-byte read a row (at the
        // right edge the last column serves as both).
        const std::uint8_t* p = base + std::size_t(rowFrom) * stride + 4 * std::size_t(x0);
        const std::int64_t lastStep = fy + dy * (end - 1 - begin);
        constexpr std::int64_t fits = std::int64_t(1) << 30;
        const bool steps32 = std::abs(fy) < fits && std::abs(lastStep) < fits && std::abs(dy) < fits;
        left.resize(std::size_t(count));
        right.resize(std::size_t(count));
        if (x1 == x0 + 1) {
            for (int k = 0; k < count; ++k, p += stride) {
                std::uint64_t pair;
                std::memcpy(&pair, p, 8);
                left[std::size_t(k)] = std::uint32_t(pair);
                right[std::size_t(k)] = std::uint32_t(pair >> 32);
            }
        } else {
            for (int k = 0; k < count; ++k, p += stride)
                std::memcpy(&left[std::size_t(k)], p, 4);
            right = left;
        }
        lerpRun(left.data(), right.data(), ax, across.data(), count);
        // The row past the last: at row H - 1 a pixel blends that row with itself.
        across[std::size_t(count)] = across[std::size_t(count) - 1];
        if (steps32)
            blendColumnSteps(across.data(), rowFrom, std::int32_t(fy), std::int32_t(dy), std::int32_t(maxY),
                             o + begin, end - begin);
        else
            blendColumn(across.data(), rowFrom, H, fy, dy, maxY, o + begin, end - begin);
        return;
    }
    for (int i = begin; i < end; ++i, fx += dx, fy += dy) {
        const std::int64_t cx = std::clamp<std::int64_t>(fx, 0, maxX);
        const std::int64_t cy = std::clamp<std::int64_t>(fy, 0, maxY);
        const int x0 = int(cx >> 16), y0 = int(cy >> 16);
        const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
        const std::uint32_t ax = std::uint32_t(cx >> 8) & 255u, ay = std::uint32_t(cy >> 8) & 255u;
        const std::uint32_t top = lerpTexel(texel(x0, y0), texel(x1, y0), ax);
        const std::uint32_t bottom = lerpTexel(texel(x0, y1), texel(x1, y1), ax);
        o[i] = lerpTexel(top, bottom, ay) | 0xFF000000u;
    }
}

} // namespace

float portraitBlurWeight(float depth, float focusDepth) {
    if (!(focusDepth > 0) || !std::isfinite(focusDepth) || !std::isfinite(depth) || !(depth > 0)) return 0;
    return blurWeightOf(depth, focusDepth);
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        gpu::registerDefaultLibraryFunction(
            gpu::Function::makeKernel("planarToRgba", planarToRgba, gpu::KernelReach::ownRows));
        gpu::registerDefaultLibraryFunction(
            gpu::Function::makeKernel("copyShader", copyShader, gpu::KernelReach::ownRows));
        gpu::registerDefaultLibraryFunction(
            gpu::Function::makeKernel("clippingWarnings", clippingWarnings, gpu::KernelReach::ownRows));
        gpu::registerDefaultLibraryFunction(
            gpu::Function::makeKernel("focusPeaking", focusPeaking, gpu::KernelReach::ownRows));
        gpu::registerDefaultLibraryFunction(
            gpu::Function::makeKernel("portrait", portrait, gpu::KernelReach::ownRows));
        gpu::registerDefaultLibraryFunction(gpu::Function::makeVertex("vertex_main", vertexMain));
        gpu::registerDefaultLibraryFunction(gpu::Function::makeFragment(
            "fragment_main", fragmentMain, gpu::FragmentPieces::pieces, gpu::FragmentTarget::overwrites));
    });
}

} // namespace ShaderLibrary
