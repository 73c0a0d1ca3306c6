#include "imaging/ShaderLibrary.h"

#include "platform/gpu/Function.h"
#include "platform/gpu/ImageGaussianBlur.h"
#include "platform/gpu/ImageSobel.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/TexelLerp.h"
#include "platform/gpu/VectorClones.h"
#include "platform/media/HalfFloat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#if GPU_HAS_AVX2
#include <immintrin.h>
#endif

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

#if GPU_HAS_AVX2
/// convertRow sixteen texels at a time in 16-bit lanes: a luma and an
/// offset sum to within 16 bits, and the saturating pack clamps as
/// clampTo8 does.
GPU_AVX2 void convertRowAvx2(const std::uint8_t* y, const std::int16_t* dB, const std::int16_t* dG,
                             const std::int16_t* dR, std::uint32_t* out, int n) {
    // Within each 128-bit lane: the eight blues then the eight greens (or
    // reds then alphas) turned into pairs.
    const __m256i pairs = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9,
                                           2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const __m256i alpha = _mm256_set1_epi16(255);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        const __m256i blue =
            _mm256_add_epi16(l, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dB + x)));
        const __m256i green =
            _mm256_add_epi16(l, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dG + x)));
        const __m256i red = _mm256_add_epi16(l, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dR + x)));
        const __m256i blueGreen = _mm256_shuffle_epi8(_mm256_packus_epi16(blue, green), pairs);
        const __m256i redAlpha = _mm256_shuffle_epi8(_mm256_packus_epi16(red, alpha), pairs);
        const __m256i low = _mm256_unpacklo_epi16(blueGreen, redAlpha);  // texels 0-3 and 8-11
        const __m256i high = _mm256_unpackhi_epi16(blueGreen, redAlpha); // texels 4-7 and 12-15
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8),
                            _mm256_permute2x128_si256(low, high, 0x31));
    }
    convertRow(y + x, dB + x, dG + x, dR + x, out + x, n - x);
}
#endif

using gpu::lerpTexel;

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

#if GPU_HAS_AVX2
/// A 32-bit lane's low half in both halves.
GPU_AVX2 inline __m256i twice(__m256i v) {
    return _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(v, 16));
}

/// (v + 32768) >> 16 in each 32-bit lane.
GPU_AVX2 inline __m256i scaledDown(__m256i v) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(32768)), 16);
}

/// chromaOffsets eight samples at a time in 32-bit lanes, each offset then
/// written twice as a pair of 16-bit entries.
GPU_AVX2 void chromaOffsetsAvx2(const std::uint8_t* chroma, std::int16_t* dB, std::int16_t* dG,
                                std::int16_t* dR, int pairs) {
    const __m256i byte = _mm256_set1_epi32(0xFF), centre = _mm256_set1_epi32(128);
    int cx = 0;
    for (; cx + 8 <= pairs; cx += 8) {
        const __m256i sample =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + 2 * cx)));
        const __m256i cb = _mm256_sub_epi32(_mm256_and_si256(sample, byte), centre);
        const __m256i cr = _mm256_sub_epi32(_mm256_srli_epi32(sample, 8), centre);
        const __m256i b = scaledDown(_mm256_mullo_epi32(cb, _mm256_set1_epi32(121609)));
        const __m256i g = scaledDown(_mm256_add_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(-12276)),
                                                      _mm256_mullo_epi32(cr, _mm256_set1_epi32(-30679))));
        const __m256i r = scaledDown(_mm256_mullo_epi32(cr, _mm256_set1_epi32(103206)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dB + 2 * cx), twice(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dG + 2 * cx), twice(g));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dR + 2 * cx), twice(r));
    }
    chromaOffsets(chroma + 2 * cx, dB + 2 * cx, dG + 2 * cx, dR + 2 * cx, pairs - cx);
}
#endif

void planarToRgba(const KernelArguments& a, const GridRange& g) {
    const cv::Mat& luma = a.textures[0];
    const cv::Mat& chroma = a.textures[1];
    cv::Mat out = a.textures[2];
    if (luma.empty() || chroma.empty() || out.empty() || out.type() != CV_8UC4) return;
    const int rows = std::min(endRow(g, luma), out.rows);
    const int cols = std::min(endColumn(g, luma), out.cols);
    if (cols <= 0) return;
    PlanarRows converter(luma, chroma, cols);
    for (int y = g.y0; y < rows; ++y)
        converter.convert(y, reinterpret_cast<std::uint32_t*>(out.ptr(y)));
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

/// The blur weights of a row of depths, in place, inline rather than a call
/// per depth: depths that are not finite and above 0 weigh 0.
GPU_VECTOR_CLONES void blurWeightRow(float* __restrict depthToWeight, float focusDepth, int n) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    for (int x = 0; x < n; ++x) {
        const float d = depthToWeight[x];
        const float w = blurWeightOf(d, focusDepth);
        depthToWeight[x] = d > 0.0f && d < infinity ? w : 0.0f;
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
    thread_local gpu::BlurEnlargement enlargement;
    if (reduced) enlargement.place(blurred.cols, blurred.rows, out.cols, out.rows);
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
        media::halfToFloatRow(depth.ptr<std::uint16_t>(firstDepthRow + int(r)), w, std::size_t(dw));
        blurWeightRow(w, focus, dw);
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
        opaqueRow(s + g.x0, o + g.x0, from - g.x0);
        if (reduced)
            enlargement.blendRow(blurred, y, from, to, s, rowWeights.data(), o);
        else
            blendRow(s + from, reinterpret_cast<const std::uint32_t*>(blurred.ptr(y)) + from,
                     rowWeights.data() + from, o + from, to - from);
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

/// Entries `across` holds past the row after the last, so that eight
/// pixels' rows can be read as two runs of eight from the first of them.
constexpr int acrossPadding = 16;

#if GPU_HAS_AVX2
using gpu::lerpTexelsByHalves;
using gpu::loadWords;

/// Entries k (0 ... 15) of the 16 from p: those from 8 on where `high`.
GPU_AVX2 inline __m256i pick(const std::uint32_t* p, __m256i k, __m256 high) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(loadWords(p), k)),
                         _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(loadWords(p + 8), k)), high));
}

/// blendColumnSteps eight pixels at a time, for steps below two rows: the
/// rows of eight pixels lie within 16 entries of `across` from the first
/// (the last when the rows go up), which two permutes of two loads pick
/// out.
template <bool up>
GPU_AVX2 void blendColumnStepsAvx2(const std::uint32_t* across, int first, std::int32_t fy, std::int32_t dy,
                                   std::int32_t maxY, std::uint32_t* out, int n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(maxY);
    const __m256i firstRow = _mm256_set1_epi32(first);
    // The weight (bits 8 to 15 of a coordinate) into both halves of its lane.
    const __m256i weightBytes = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1, 1,
                                                 -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1);
    const __m256i opaque = _mm256_set1_epi32(std::int32_t(0xFF000000u));
    const __m256i step = _mm256_set1_epi32(dy * 8);
    __m256i y = _mm256_add_epi32(
        _mm256_set1_epi32(fy),
        _mm256_mullo_epi32(_mm256_set1_epi32(dy), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    int i = 0;
    for (; i + 8 <= n; i += 8, y = _mm256_add_epi32(y, step)) {
        const __m256i c = _mm256_min_epi32(_mm256_max_epi32(y, zero), top);
        const __m256i row = _mm256_sub_epi32(_mm256_srli_epi32(c, 16), firstRow);
        const int from = up ? _mm256_extract_epi32(row, 7) : _mm256_cvtsi256_si32(row);
        const __m256i k = _mm256_sub_epi32(row, _mm256_set1_epi32(from));
        const std::uint32_t* p = across + from;
        // Entries 8 to 15 have bit 3 set, which moved to the top of the
        // lane picks the second run.
        const __m256 high = _mm256_castsi256_ps(_mm256_slli_epi32(k, 28));
        const __m256i w16 = _mm256_shuffle_epi8(c, weightBytes);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + i),
            _mm256_or_si256(lerpTexelsByHalves(pick(p, k, high), pick(p + 1, k, high), w16), opaque));
    }
    for (std::int32_t v = fy + dy * i; i < n; ++i, v += dy) {
        const std::int32_t cv = std::min(std::max(v, 0), maxY);
        const int k = (cv >> 16) - first;
        out[i] = lerpTexel(across[k], across[k + 1], std::uint32_t(cv >> 8) & 255u) | 0xFF000000u;
    }
}

/// The 8 x 8 texels from `p` (rows `stride` bytes apart), column by column
/// into `out` (columns `columnStride` entries apart). Always inlined: a call
/// for each block, with the vector state cleared at every return, cost the
/// present a tenth of its time or more.
GPU_AVX2 [[gnu::always_inline]] inline void transpose8x8(const std::uint8_t* const* rows, int x,
                                                         std::uint32_t* out, std::size_t columnStride) {
    __m256i r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + 4 * std::size_t(x)));
    __m256i t[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
    }
    __m256i u[8];
    for (int k = 0; k < 8; k += 4) {
        u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
        u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
        u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
        u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * columnStride),
                            _mm256_permute2x128_si256(u[k], u[k + 4], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (k + 4) * columnStride),
                            _mm256_permute2x128_si256(u[k], u[k + 4], 0x31));
    }
}
#endif

/// blendColumn where every coordinate fits 32 bits and `across` holds one
/// more entry past row H - 1 (a copy of it), then `acrossPadding` more, so
/// each pixel reads the pair at its row and the next: the same pixels, with
/// the blends vectorised.
void blendColumnSteps(const std::uint32_t* across, int first, std::int32_t fy, std::int32_t dy,
                      std::int32_t maxY, std::uint32_t* out, int n) {
#if GPU_HAS_AVX2
    if (std::abs(dy) < (2 << 16) && gpu::processorHasAvx2()) {
        if (dy < 0)
            blendColumnStepsAvx2<true>(across, first, fy, dy, maxY, out, n);
        else
            blendColumnStepsAvx2<false>(across, first, fy, dy, maxY, out, n);
        return;
    }
#endif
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

/// Grows `v` to at least n entries; never shrinks it, so that a warm
/// thread's scratch is neither reallocated nor refilled.
void reserveEntries(std::vector<std::uint32_t>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

/// The pixels [begin, end) of a span that walks down a texture column
/// pair: the column pair and its weight are fixed along the span.
struct ColumnWalk {
    std::uint32_t* out = nullptr;
    int n = 0;
    int x0 = 0, x1 = 0;
    std::uint32_t ax = 0;
    /// The texture rows the pixels read, [rowFrom, rowTo].
    int rowFrom = 0, rowTo = 0;
    /// The texel row coordinate of the first pixel and its step, 16.16.
    std::int64_t fy = 0, dy = 0;
    bool steps32 = false;
};

/// A span's texel coordinates in 16.16 fixed point at its pixel `begin`,
/// and their step per pixel: those of the span's start stepped on, so a
/// span drawn in pieces gives the same pixels as one drawn whole.
struct SpanCoordinates {
    std::int64_t fx, fy, dx, dy;
};

/// std::llround, without the library call for the values coordinates take.
inline std::int64_t roundToInteger(double v) {
    // Below 2^52 the truncation and the fraction left are exact.
    if (!(std::abs(v) < 4503599627370496.0)) return std::llround(v);
    const auto t = std::int64_t(v);
    const double fraction = v - double(t);
    return t + std::int64_t(fraction >= 0.5) - std::int64_t(fraction <= -0.5);
}

SpanCoordinates coordinatesOf(const FragmentSpan& span, int begin, int W, int H) {
    constexpr double one = 65536.0;
    SpanCoordinates c;
    c.fx = roundToInteger((double(span.varyings[0]) * W - 0.5) * one);
    c.fy = roundToInteger((double(span.varyings[1]) * H - 0.5) * one);
    c.dx = roundToInteger(double(span.step[0]) * W * one);
    c.dy = roundToInteger(double(span.step[1]) * H * one);
    c.fx += c.dx * begin;
    c.fy += c.dy * begin;
    return c;
}

/// The column walk of the pixels [begin, end) of a span with dx == 0.
ColumnWalk columnWalkOf(const FragmentSpan& span, int begin, int end, const SpanCoordinates& c, int W,
                        int H) {
    const std::int64_t maxX = std::int64_t(W - 1) << 16, maxY = std::int64_t(H - 1) << 16;
    ColumnWalk w;
    w.out = reinterpret_cast<std::uint32_t*>(span.destination) + begin;
    w.n = end - begin;
    const std::int64_t cx = std::clamp<std::int64_t>(c.fx, 0, maxX);
    w.x0 = int(cx >> 16);
    w.x1 = std::min(w.x0 + 1, W - 1);
    w.ax = std::uint32_t(cx >> 8) & 255u;
    const std::int64_t lastStep = c.fy + c.dy * (w.n - 1);
    const std::int64_t firstY = std::clamp<std::int64_t>(c.fy, 0, maxY);
    const std::int64_t lastY = std::clamp<std::int64_t>(lastStep, 0, maxY);
    w.rowFrom = int(std::min(firstY, lastY) >> 16);
    w.rowTo = std::min(int(std::max(firstY, lastY) >> 16) + 1, H - 1);
    w.fy = c.fy;
    w.dy = c.dy;
    constexpr std::int64_t fits = std::int64_t(1) << 30;
    w.steps32 = std::abs(c.fy) < fits && std::abs(lastStep) < fits && std::abs(c.dy) < fits;
    return w;
}

// Rows of a column walk drawn with its blended rows on the stack.
constexpr int walkRows = 272;

#if GPU_HAS_AVX2
/// drawColumnWalk for steps below two rows, in one go: the rows blended
/// across into a buffer on the stack, then blendColumnStepsAvx2.
GPU_AVX2 void drawColumnWalkAvx2(const ColumnWalk& w, const std::uint32_t* left, const std::uint32_t* right,
                                 int count, std::int32_t maxY) {
    alignas(32) std::uint32_t across[walkRows + 1 + acrossPadding];
    const __m256i weight = _mm256_set1_epi16(std::int16_t(w.ax));
    int k = 0;
    for (; k + 8 <= count; k += 8)
        _mm256_store_si256(reinterpret_cast<__m256i*>(across + k),
                           lerpTexelsByHalves(loadWords(left + k), loadWords(right + k), weight));
    for (; k < count; ++k)
        across[k] = lerpTexel(left[k], right[k], w.ax);
    // The row past the last: at row H - 1 a pixel blends that row with itself;
    // the padding after it is read but never picked.
    const __m256i last = _mm256_set1_epi32(std::int32_t(across[count - 1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(across + count), last);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(across + count + 8), last);
    across[count + acrossPadding] = across[count - 1];
    if (w.dy < 0)
        blendColumnStepsAvx2<true>(across, w.rowFrom, std::int32_t(w.fy), std::int32_t(w.dy), maxY, w.out,
                                   w.n);
    else
        blendColumnStepsAvx2<false>(across, w.rowFrom, std::int32_t(w.fy), std::int32_t(w.dy), maxY, w.out,
                                    w.n);
}
#endif

/// Draws a column walk from its column pair's texels of the rows
/// [rowFrom, rowTo] (`left` and `right`, one entry per row): each texture
/// row the walk reads is blended across once, and each pixel then blends
/// two of those rows.
void drawColumnWalk(const ColumnWalk& w, const std::uint32_t* left, const std::uint32_t* right, int H,
                    std::vector<std::uint32_t>& across) {
    const int count = w.rowTo - w.rowFrom + 1;
#if GPU_HAS_AVX2
    if (w.steps32 && std::abs(w.dy) < (2 << 16) && count <= walkRows && gpu::processorHasAvx2()) {
        drawColumnWalkAvx2(w, left, right, count, std::int32_t(std::int64_t(H - 1) << 16));
        return;
    }
#endif
    reserveEntries(across, std::size_t(count) + 1 + acrossPadding);
    lerpRun(left, right, w.ax, across.data(), count);
    // The row past the last: at row H - 1 a pixel blends that row with itself.
    across[std::size_t(count)] = across[std::size_t(count) - 1];
    const std::int64_t maxY = std::int64_t(H - 1) << 16;
    if (w.steps32)
        blendColumnSteps(across.data(), w.rowFrom, std::int32_t(w.fy), std::int32_t(w.dy), std::int32_t(maxY),
                         w.out, w.n);
    else
        blendColumn(across.data(), w.rowFrom, H, w.fy, w.dy, maxY, w.out, w.n);
}

/// What a thread keeps between the calls of the fragment: grown to the
/// largest call's need, never given back.
struct FragmentScratch {
    std::vector<std::uint32_t> across, left, right, tile;
};

FragmentScratch& fragmentScratch() {
    thread_local FragmentScratch scratch;
    return scratch;
}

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
    // Reads past the edge take the edge texel.
    const SpanCoordinates c = coordinatesOf(span, begin, W, H);
    const std::uint8_t* base = t.data;
    const std::size_t stride = t.step[0];
    if (c.dx == 0) {
        // The viewfinder's quad walks down a texture column along each span.
        const ColumnWalk w = columnWalkOf(span, begin, end, c, W, H);
        const int count = w.rowTo - w.rowFrom + 1;
        auto& s = fragmentScratch();
        reserveEntries(s.left, std::size_t(count));
        reserveEntries(s.right, std::size_t(count));
        // The two columns side by side are one 8-byte read a row (at the
        // right edge the last column serves as both).
        const std::uint8_t* p = base + std::size_t(w.rowFrom) * stride + 4 * std::size_t(w.x0);
        if (w.x1 == w.x0 + 1) {
            for (int k = 0; k < count; ++k, p += stride) {
                std::uint64_t pair;
                std::memcpy(&pair, p, 8);
                s.left[std::size_t(k)] = std::uint32_t(pair);
                s.right[std::size_t(k)] = std::uint32_t(pair >> 32);
            }
            drawColumnWalk(w, s.left.data(), s.right.data(), H, s.across);
        } else {
            for (int k = 0; k < count; ++k, p += stride)
                std::memcpy(&s.left[std::size_t(k)], p, 4);
            drawColumnWalk(w, s.left.data(), s.left.data(), H, s.across);
        }
        return;
    }
    auto texel = [&](int x, int y) {
        std::uint32_t p;
        std::memcpy(&p, base + std::size_t(y) * stride + 4 * std::size_t(x), 4);
        return p;
    };
    const std::int64_t maxX = std::int64_t(W - 1) << 16, maxY = std::int64_t(H - 1) << 16;
    std::int64_t fx = c.fx, fy = c.fy;
    for (int i = begin; i < end; ++i, fx += c.dx, fy += c.dy) {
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

// Texture columns and rows of the tile a block's column walks share.
constexpr int tileColumns = 32;
constexpr int tileRows = 272;

#if GPU_HAS_AVX2
// How many texture rows ahead of the block being turned fillTileAvx2 asks
// for its columns: the rows of a column strip are a row's length apart, too
// far for the processor's own prefetching to follow, and a tile waits on
// every one of them otherwise.
constexpr int tileRowsAhead = 32;

GPU_AVX2 void fillTileAvx2(const cv::Mat& t, int x, int columns, int y0, int y1, std::uint32_t* tile,
                           std::size_t columnStride, bool up) {
    const int blocks = (y1 - y0) / 8 + 1;
    const std::size_t first = 4 * std::size_t(x), last = 4 * std::size_t(x + columns) - 4;
    for (int b = 0; b < blocks; ++b) {
        // The blocks in the order the walks go, so that the rows asked for
        // past the tile's end are those of the next piece's tile.
        const int r = y0 + 8 * (up ? blocks - 1 - b : b);
        const int ahead = up ? r - tileRowsAhead : r + tileRowsAhead;
        for (int k = std::max(ahead, 0); k < std::min(ahead + 8, t.rows); ++k) {
            const std::uint8_t* row = t.ptr(k);
            __builtin_prefetch(row + first, 0, 3);
            __builtin_prefetch(row + first + 64, 0, 3);
            __builtin_prefetch(row + last, 0, 3);
        }
        const std::uint8_t* rows[8];
        for (int k = 0; k < 8; ++k)
            rows[k] = t.ptr(std::min(r + k, y1));
        for (int c = 0; c < columns; c += 8)
            transpose8x8(rows, x + c, tile + std::size_t(c) * columnStride + (r - y0), columnStride);
    }
}
#endif

/// The texels of the columns [x, x + columns) and the rows [y0, y1] of `t`,
/// column by column into `tile` (columns `columnStride` apart; the AVX2
/// version repeats row y1 up to the next multiple of 8); `up` when the walks
/// that read the tile go up the texture. `columns` is a
/// multiple of 8 up to tileColumns, and x + columns must not pass the
/// texture's edge.
void fillTile(const cv::Mat& t, int x, int columns, int y0, int y1, std::uint32_t* tile,
              std::size_t columnStride, bool up) {
#if GPU_HAS_AVX2
    if (gpu::processorHasAvx2()) {
        fillTileAvx2(t, x, columns, y0, y1, tile, columnStride, up);
        return;
    }
#endif
    for (int r = y0; r <= y1; ++r) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(t.ptr(r)) + x;
        for (int c = 0; c < columns; ++c)
            tile[std::size_t(c) * columnStride + (r - y0)] = row[c];
    }
}

/// Asks for the texels of the columns [x0, x1] of the rows [y0, y1] (both
/// clamped to the texture) to be fetched into the cache.
void prefetchTexels(const cv::Mat& t, int x0, int x1, int y0, int y1) {
    x0 = std::max(x0, 0), x1 = std::min(x1, t.cols - 1);
    y0 = std::max(y0, 0), y1 = std::min(y1, t.rows - 1);
    if (x1 < x0) return;
    // Into the second level: the rows of one texture column fall into a few
    // sets of the first, too few for a tile's rows.
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t* row = t.ptr(y);
        for (int x = x0; x < x1; x += 16)
            __builtin_prefetch(row + 4 * std::size_t(x), 0, 2);
        __builtin_prefetch(row + 4 * std::size_t(x1), 0, 2);
    }
}

/// Draws a group of column walks whose columns lie within one tile: the
/// tile is read from the texture once, row by row, and each walk then
/// reads its two columns as runs. The texels the next group is likely to
/// read (the next columns over, along the rows) are asked for meanwhile,
/// and with `nextPiece` those of the next piece's rows too.
void drawTiledWalks(const cv::Mat& t, const ColumnWalk* walks, std::size_t count, bool nextPiece,
                    FragmentScratch& s) {
    int columnFrom = walks[0].x0, columnTo = walks[0].x1, rowFrom = walks[0].rowFrom, rowTo = walks[0].rowTo;
    for (std::size_t i = 1; i < count; ++i) {
        columnFrom = std::min(columnFrom, walks[i].x0);
        columnTo = std::max(columnTo, walks[i].x1);
        rowFrom = std::min(rowFrom, walks[i].rowFrom);
        rowTo = std::max(rowTo, walks[i].rowTo);
    }
    const int across = walks[count - 1].x0 - walks[0].x0;
    if (across > 0) prefetchTexels(t, columnTo + 1, columnTo + tileColumns, rowFrom, rowTo);
    if (across < 0) prefetchTexels(t, columnFrom - tileColumns, columnFrom - 1, rowFrom, rowTo);
    if (nextPiece) {
        const int rows = rowTo - rowFrom + 1;
        if (walks[0].dy > 0) prefetchTexels(t, columnFrom, columnTo, rowTo + 1, rowTo + rows);
        if (walks[0].dy < 0) prefetchTexels(t, columnFrom, columnTo, rowFrom - rows, rowFrom - 1);
    }
    const int x = std::min(columnFrom, t.cols - tileColumns);
    // Only the blocks of eight columns the walks read: a group that closes
    // a band's piece may take a few columns of the tile.
    const int columns = std::min(tileColumns, (columnTo - x + 8) & ~7);
    const std::size_t columnStride = (std::size_t(rowTo - rowFrom) + 8) & ~std::size_t(7);
    reserveEntries(s.tile, columnStride * tileColumns);
    fillTile(t, x, columns, rowFrom, rowTo, s.tile.data(), columnStride, walks[0].dy < 0);
    for (std::size_t i = 0; i < count; ++i) {
        const ColumnWalk& w = walks[i];
        const std::size_t row = std::size_t(w.rowFrom - rowFrom);
        drawColumnWalk(w, s.tile.data() + std::size_t(w.x0 - x) * columnStride + row,
                       s.tile.data() + std::size_t(w.x1 - x) * columnStride + row, t.rows, s.across);
    }
}

// A block of pieces of neighbouring rows: on the viewfinder's turned quad
// the rows walk down neighbouring texture columns, so a run of rows shares
// a tile of the texture, which is read once and turned column by column.
// Spans of other kinds are drawn one by one.
void fragmentMainBlock(const FragmentArguments& a, std::span<const FragmentSpan> spans) {
    const cv::Mat& t = a.textures[0];
    if (t.empty() || t.type() != CV_8UC4 || t.cols < tileColumns) {
        for (const auto& span : spans)
            fragmentMain(a, span);
        return;
    }
    const int W = t.cols, H = t.rows;
    auto& s = fragmentScratch();
    // The walks of the group being gathered, at most one per row of a band's
    // piece; kept by the thread.
    thread_local std::vector<ColumnWalk> group;
    group.clear();
    int columnFrom = 0, columnTo = 0, rowFrom = 0, rowTo = 0;
    bool first = true;
    auto flush = [&] {
        if (!group.empty()) drawTiledWalks(t, group.data(), group.size(), first, s);
        first = first && group.empty();
        group.clear();
    };
    for (const auto& span : spans) {
        const int begin = std::max(0, span.begin), end = std::min(span.count, span.end);
        if (end <= begin) continue;
        const SpanCoordinates c = coordinatesOf(span, begin, W, H);
        const ColumnWalk w = c.dx == 0 ? columnWalkOf(span, begin, end, c, W, H) : ColumnWalk{};
        if (c.dx != 0 || w.rowTo - w.rowFrom >= tileRows) {
            flush();
            fragmentMain(a, span);
            continue;
        }
        if (!group.empty()) {
            const int from = std::min(columnFrom, w.x0), to = std::max(columnTo, w.x1);
            const int top = std::min(rowFrom, w.rowFrom), bottom = std::max(rowTo, w.rowTo);
            if (to - from < tileColumns && bottom - top < tileRows) {
                group.push_back(w);
                columnFrom = from, columnTo = to, rowFrom = top, rowTo = bottom;
                continue;
            }
            flush();
        }
        group.push_back(w);
        columnFrom = w.x0, columnTo = w.x1, rowFrom = w.rowFrom, rowTo = w.rowTo;
    }
    flush();
}

} // namespace

PlanarRows::PlanarRows(const cv::Mat& luma, const cv::Mat& chroma, int columns)
    : luma_(luma), chroma_(chroma), columns_(std::max(0, columns)) {
    // The chroma row's colour offsets, one per luma column, so that the
    // per-pixel loop is plain arithmetic the compiler vectorises.
    thread_local std::vector<std::int16_t> offsets;
    offsets.resize(std::size_t(columns_) * 3);
    offsets_ = offsets.data();
}

void PlanarRows::convert(int y, std::uint32_t* out) {
    if (columns_ <= 0 || luma_.empty() || chroma_.empty()) return;
    static const YCbCrTables t;
    const int cols = columns_;
    std::int16_t* dB = offsets_;
    std::int16_t* dG = dB + cols;
    std::int16_t* dR = dG + cols;
    const int cy = std::min(y / 2, chroma_.rows - 1);
    if (cy != chromaRow_) {
        chromaRow_ = cy;
        const int chromaCols = chroma_.cols;
        const std::uint8_t* C = chroma_.ptr(cy);
        // Pairs of columns that share a chroma sample, then the columns
        // past the chroma plane's edge, which take its last sample.
        const int pairs = std::min(cols / 2, chromaCols);
#if GPU_HAS_AVX2
        if (gpu::processorHasAvx2())
            chromaOffsetsAvx2(C, dB, dG, dR, pairs);
        else
#endif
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
#if GPU_HAS_AVX2
    if (gpu::processorHasAvx2()) {
        convertRowAvx2(luma_.ptr(y), dB, dG, dR, out, cols);
        return;
    }
#endif
    convertRow(luma_.ptr(y), dB, dG, dR, out, cols);
}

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
            "fragment_main", fragmentMain, fragmentMainBlock, gpu::FragmentTarget::overwrites));
    });
}

} // namespace ShaderLibrary
