#include "platform/gpu/ImageGaussianBlur.h"

#include "platform/gpu/Parallel.h"
#include "platform/gpu/TexelLerp.h"
#include "platform/gpu/VectorClones.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace gpu {

struct ImageGaussianBlur::Scratch {
    std::mutex mutex;
    cv::Mat small;
    cv::Mat smallBlurred;
    cv::Mat region;
    std::vector<float> kernel;
    BlurEnlargement enlargement; // of smallBlurred to the source's size
};

struct ImageGaussianBlur::BlockSums {
    std::weak_ptr<CommandBuffer> commandBuffer; // the buffer they are taken in
    TexturePtr source;
    int k = 0;
    int width = 0;
    int height = 0;
    /// Per source row, its block sums' words; a band adds the rows it has
    /// of a block row into the words of the first of them, and `summed`
    /// says how many rows each row's words hold (0 for rows added into
    /// another's).
    std::vector<std::uint32_t> rows;
    std::vector<int> summed;
    std::optional<Texture::Mapping> in;
};

ImageGaussianBlur::ImageGaussianBlur(DevicePtr device, float sigma)
    : UnaryImageKernel(std::move(device)), sigma_(sigma), scratch_(std::make_shared<Scratch>()) {}

namespace {

constexpr double exactLimit = 3.0;

GPU_VECTOR_CLONES void addRow(std::uint32_t* __restrict sums, const std::uint8_t* __restrict row, int n) {
    for (int i = 0; i < n; ++i)
        sums[i] += row[i];
}

/// The texels of a block, which its sums are divided by, rounded.
struct BlockCount {
    explicit BlockCount(std::uint32_t n) : count(n), shift(std::countr_zero(n)), whole((n & (n - 1)) == 0) {}
    std::uint8_t average(std::uint32_t sum) const {
        // Whole blocks hold a power of two of texels: a shift rounds as the
        // division does, at a fraction of its cost.
        const std::uint32_t v = sum + count / 2;
        return std::uint8_t(whole ? v >> shift : v / count);
    }
    std::uint32_t count;
    int shift;
    bool whole;
};

/// Row y of a picture reduced by k, as reduceRows makes it.
template <class Add, class Average>
void reduceRow(int y, int k, int sourceRows, int n, const Add& add, const Average& average,
               std::uint8_t* out) {
    thread_local std::vector<std::uint32_t> sums;
    sums.assign(std::size_t(n), 0u);
    const int r0 = y * k;
    const int r1 = std::min(r0 + k, sourceRows);
    for (int r = r0; r < r1; ++r)
        add(sums.data(), r);
    average(out, sums.data(), r1 - r0);
}

/// The rows of a picture reduced by k, in bands of rows across the device's
/// threads: for each, `add(sums, r)` adds the n sums of source row r into
/// the row's sums, once for each source row its blocks cover, and then
/// `average(out, sums, rows)` writes the row from them.
template <class Add, class Average>
void reduceRows(cv::Mat& dst, int k, int sourceRows, int n, const Add& add, const Average& average) {
    parallelRows(
        dst.rows,
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                reduceRow(y, k, sourceRows, n, add, average, dst.ptr(y));
        },
        2);
}

/// Averages k x k blocks (the last ones may be partial).
void reduce(const cv::Mat& src, cv::Mat& dst, int k) {
    const int cn = src.channels();
    dst.create((src.rows + k - 1) / k, (src.cols + k - 1) / k, src.type());
    const int n = src.cols * cn;
    reduceRows(
        dst, k, src.rows, n, [&](std::uint32_t* sums, int r) { addRow(sums, src.ptr(r), n); },
        [&](std::uint8_t* out, const std::uint32_t* sums, int rows) {
            for (int x = 0; x < dst.cols; ++x) {
                const int c0 = x * k;
                const int c1 = std::min(c0 + k, src.cols);
                const BlockCount count(std::uint32_t((c1 - c0) * rows));
                for (int c = 0; c < cn; ++c) {
                    std::uint32_t v = 0;
                    for (int i = c0; i < c1; ++i)
                        v += sums[std::size_t(i) * cn + c];
                    out[x * cn + c] = count.average(v);
                }
            }
        });
}

// Block sums taken from a BGRA picture's rows as they are written: for each
// row, each k-texel block's sums in two words of two 16-bit lanes (blue and
// red, green and alpha), which hold the sum of a whole k x k block while k
// is at most 16.
constexpr int largestSummedBlock = 16;
constexpr std::uint32_t lanes = 0x00FF00FFu;

/// The sums of `blocks` whole blocks of K texels, K known to the compiler
/// so that the loop vectorises.
template <int K>
GPU_VECTOR_CLONES void sumWholeBlocks(const std::uint32_t* __restrict row, int blocks,
                                      std::uint32_t* __restrict sums) {
    for (int b = 0; b < blocks; ++b) {
        std::uint32_t blueRed = 0, greenAlpha = 0;
        for (int x = 0; x < K; ++x) {
            const std::uint32_t p = row[b * K + x];
            blueRed += p & lanes;
            greenAlpha += (p >> 8) & lanes;
        }
        sums[2 * b] = blueRed;
        sums[2 * b + 1] = greenAlpha;
    }
}

void sumBlocksOfRow(const std::uint32_t* row, int width, int k, std::uint32_t* sums) {
    // The reduction is by a power of two; the whole blocks of the common
    // ones go through the vector loop, the rest (and a partial last block)
    // through this one.
    const int whole = width / k;
    bool vectorised = true;
    switch (k) {
    case 4:
        sumWholeBlocks<4>(row, whole, sums);
        break;
    case 8:
        sumWholeBlocks<8>(row, whole, sums);
        break;
    case 16:
        sumWholeBlocks<16>(row, whole, sums);
        break;
    default:
        vectorised = false;
    }
    int b = vectorised ? whole : 0;
    for (int c0 = b * k; c0 < width; c0 += k, ++b) {
        const int c1 = std::min(c0 + k, width);
        std::uint32_t blueRed = 0, greenAlpha = 0;
        for (int x = c0; x < c1; ++x) {
            blueRed += row[x] & lanes;
            greenAlpha += (row[x] >> 8) & lanes;
        }
        sums[2 * b] = blueRed;
        sums[2 * b + 1] = greenAlpha;
    }
}

GPU_VECTOR_CLONES void addWords(std::uint32_t* __restrict sums, const std::uint32_t* __restrict row, int n) {
    for (int i = 0; i < n; ++i)
        sums[i] += row[i];
}

/// What reduce() makes of the picture whose rows' block sums these are:
/// `row(y, out)` makes one of its rows, `all(dst)` the whole picture.
struct ReducedFromBlockSums {
    const ImageGaussianBlur::BlockSums& b;
    int k = b.k, blocks = (b.width + k - 1) / k, words = 2 * blocks;

    void add(std::uint32_t* sums, int r) const {
        if (b.summed[std::size_t(r)] > 0) addWords(sums, &b.rows[std::size_t(r) * words], words);
    }
    void average(std::uint8_t* out, const std::uint32_t* sums, int rows) const {
        for (int x = 0; x < blocks; ++x) {
            const int c0 = x * k;
            const int c1 = std::min(c0 + k, b.width);
            const BlockCount count(std::uint32_t((c1 - c0) * rows));
            const std::uint32_t blueRed = sums[2 * x], greenAlpha = sums[2 * x + 1];
            out[4 * x] = count.average(blueRed & 0xFFFFu);
            out[4 * x + 1] = count.average(greenAlpha & 0xFFFFu);
            out[4 * x + 2] = count.average(blueRed >> 16);
            out[4 * x + 3] = count.average(greenAlpha >> 16);
        }
    }
    int rows() const { return (b.height + k - 1) / k; }
    void row(int y, std::uint8_t* out) const {
        reduceRow(
            y, k, b.height, words, [&](std::uint32_t* sums, int r) { add(sums, r); },
            [&](std::uint8_t* o, const std::uint32_t* sums, int n) { average(o, sums, n); }, out);
    }
    void all(cv::Mat& dst) const {
        dst.create(rows(), blocks, CV_8UC4);
        reduceRows(
            dst, k, b.height, words, [&](std::uint32_t* sums, int r) { add(sums, r); },
            [&](std::uint8_t* o, const std::uint32_t* sums, int n) { average(o, sums, n); });
    }
};

/// sums[j] += k * row[j]: one tap of the blur across, or down, for a run of
/// values.
GPU_VECTOR_CLONES void addTap(float* __restrict sums, const std::uint8_t* __restrict row, float k, int n) {
    for (int j = 0; j < n; ++j)
        sums[j] += k * row[j];
}
GPU_VECTOR_CLONES void addTap(float* __restrict sums, const float* __restrict row, float k, int n) {
    for (int j = 0; j < n; ++j)
        sums[j] += k * row[j];
}

/// The blurred values rounded into bytes.
GPU_VECTOR_CLONES void roundRow(const float* __restrict sums, std::uint8_t* __restrict out, int n) {
    for (int x = 0; x < n; ++x)
        out[x] = std::uint8_t(std::min(255.0f, std::max(0.0f, sums[x] + 0.5f)));
}

/// Row y of a reduced picture, made into `out`.
using SmallRowMaker = FunctionRef<void(int y, std::uint8_t* out)>;

/// The blur across of one row of n = w cn values, its edges read as the
/// nearest texel or as zero.
void blurAcross(const std::uint8_t* in, float* out, int w, int cn, const float* kernel, int radius,
                bool clamp) {
    const int n = w * cn;
    // The values whose taps all fall inside the row, a tap at a time along
    // the row so that the loop vectorises.
    const int first = std::min(n, radius * cn), last = std::max(first, n - radius * cn);
    std::fill(out + first, out + last, 0.0f);
    for (int i = -radius; i <= radius; ++i)
        addTap(out + first, in + first + i * cn, kernel[i], last - first);
    for (int x = 0; x < w; ++x) {
        if (x * cn >= first && x * cn < last) {
            x = last / cn - 1;
            continue;
        }
        for (int c = 0; c < cn; ++c) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int xi = x + i;
                if (xi < 0 || xi >= w) {
                    if (clamp) acc += kernel[i] * in[std::clamp(xi, 0, w - 1) * cn + c];
                } else {
                    acc += kernel[i] * in[xi * cn + c];
                }
            }
            out[x * cn + c] = acc;
        }
    }
}

/// A separable Gaussian of a (small) reduced picture of w x h texels of cn
/// channels, whose rows `make` makes, into `dst`, the edges read as the
/// nearest texel or as zero. One parallel step: each band makes and blurs
/// across the rows its own rows reach down to, a few more than its own.
/// Kept here rather than in OpenCV so that the frame loop allocates nothing
/// once it is warm.
void smallGaussian(SmallRowMaker make, int w, int h, int cn, cv::Mat& dst, double sigma, bool clamp,
                   ImageGaussianBlur::Scratch& s) {
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    s.kernel.resize(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += s.kernel[i + radius] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (auto& k : s.kernel)
        k = float(k / sum);
    dst.create(h, w, CV_8UC(cn));
    const float* kernel = s.kernel.data() + radius;
    const int n = w * cn;
    // Bands of a few times the reach, so that the rows made twice stay few.
    parallelRows(
        h,
        [&](int y0, int y1) {
            thread_local std::vector<std::uint8_t> row;
            thread_local std::vector<float> across, sums;
            const int from = std::max(0, y0 - radius), to = std::min(h, y1 + radius);
            row.resize(std::size_t(n));
            across.resize(std::size_t(to - from) * std::size_t(n));
            sums.resize(std::size_t(n));
            for (int y = from; y < to; ++y) {
                make(y, row.data());
                blurAcross(row.data(), &across[std::size_t(y - from) * n], w, cn, kernel, radius, clamp);
            }
            // Each value sums its taps in the same order, from -radius up.
            for (int y = y0; y < y1; ++y) {
                std::fill(sums.begin(), sums.end(), 0.0f);
                for (int i = -radius; i <= radius; ++i) {
                    const int yi = y + i;
                    if ((yi < 0 || yi >= h) && !clamp) continue;
                    addTap(sums.data(), &across[std::size_t(std::clamp(yi, 0, h - 1) - from) * n], kernel[i],
                           n);
                }
                roundRow(sums.data(), dst.ptr(y), n);
            }
        },
        4 * radius);
}

void smallGaussian(const cv::Mat& src, cv::Mat& dst, double sigma, bool clamp,
                   ImageGaussianBlur::Scratch& s) {
    const std::size_t bytes = std::size_t(src.cols) * src.elemSize();
    auto copy = [&](int y, std::uint8_t* out) { std::memcpy(out, src.ptr(y), bytes); };
    smallGaussian(SmallRowMaker(copy), src.cols, src.rows, src.channels(), dst, sigma, clamp, s);
}

/// Where texel i of `to` falls among the `from` texels: the first of the
/// two it blends and the second's weight (0 ... 256).
void place(int i, int from, int to, int& first, std::uint32_t& weight) {
    const double p = std::clamp((i + 0.5) * from / double(to) - 0.5, 0.0, double(from - 1));
    first = std::min(int(p), std::max(0, from - 2));
    weight = std::uint32_t(std::lround((p - first) * 256.0));
}

/// Texels [x0, x1) of one row scaled up across: each texel blends the two
/// row texels from its column on. The columns come in runs of one source
/// column (`runEnds` says where each ends; a reduction by k gives runs of
/// k), so the texels of a run blend the same two texels, eight at a time in
/// one vector step.
GPU_VECTOR_CLONES void enlargeRow(const std::uint32_t* __restrict row, int sw, const int* __restrict columns,
                                  const std::uint32_t* __restrict weights, const int* __restrict runEnds,
                                  int runs, int x0, int x1, std::uint32_t* __restrict out) {
    int x = x0;
    for (int r = int(std::upper_bound(runEnds, runEnds + runs, x0) - runEnds); r < runs && x < x1; ++r) {
        const int end = std::min(runEnds[r], x1);
        const int c = columns[x];
        const std::uint32_t a = row[c], b = row[std::min(c + 1, sw - 1)];
        for (; x + 8 <= end; x += 8)
            for (int i = 0; i < 8; ++i)
                out[x + i] = lerpTexel(a, b, weights[x + i]);
        for (; x < end; ++x)
            out[x] = lerpTexel(a, b, weights[x]);
    }
}

/// Texel x of blendEnlargedRow, between the row texels a and b.
inline std::uint32_t blendEnlargedTexel(std::uint32_t a, std::uint32_t b, const std::uint32_t* columnWeights,
                                        const std::uint32_t* sharp, const std::int32_t* weights, int x) {
    return lerpTexel(sharp[x], lerpTexel(a, b, columnWeights[x]), std::uint32_t(weights[x])) | 0xFF000000u;
}

#if GPU_HAS_AVX2
/// blendEnlargedRow eight texels of a run at a time, with 16-bit products.
/// A channel's blend a * (256 - w) + b * w + 128 is 256 a + 128 + (b - a) w,
/// below 65536, so it comes out exact in wrapping 16-bit lanes. The
/// enlarged texels stay spread over 16-bit lanes (blue and red, green and
/// alpha) for the blend into the sharp ones.
GPU_AVX2 void blendEnlargedRowAvx2(const std::uint32_t* row, int sw, const int* columns,
                                   const std::uint32_t* columnWeights, const int* runEnds, int runs, int x0,
                                   int x1, const std::uint32_t* sharp, const std::int32_t* weights,
                                   std::uint32_t* out) {
    const __m256i opaque = _mm256_set1_epi32(std::int32_t(0xFF000000u));
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i half = _mm256_set1_epi16(0x0080);
    int x = x0;
    for (int r = int(std::upper_bound(runEnds, runEnds + runs, x0) - runEnds); r < runs && x < x1; ++r) {
        const int end = std::min(runEnds[r], x1);
        const int c = columns[x];
        const std::uint32_t a = row[c], b = row[std::min(c + 1, sw - 1)];
        if (x + 8 <= end) {
            // The run's two texels, each channel in a 16-bit lane: a at 256 a
            // + 128, and b - a.
            const __m256i left = _mm256_set1_epi32(std::int32_t(a)),
                          right = _mm256_set1_epi32(std::int32_t(b));
            const __m256i leftLow = _mm256_and_si256(left, low), leftHigh = _mm256_srli_epi16(left, 8);
            const __m256i fromLow = _mm256_add_epi16(_mm256_slli_epi16(leftLow, 8), half);
            const __m256i fromHigh = _mm256_add_epi16(_mm256_slli_epi16(leftHigh, 8), half);
            const __m256i stepLow = _mm256_sub_epi16(_mm256_and_si256(right, low), leftLow);
            const __m256i stepHigh = _mm256_sub_epi16(_mm256_srli_epi16(right, 8), leftHigh);
            for (; x + 8 <= end; x += 8) {
                const __m256i cw = weightsByHalves(loadWords(columnWeights + x));
                const __m256i enlargedLow =
                    _mm256_srli_epi16(_mm256_add_epi16(fromLow, _mm256_mullo_epi16(stepLow, cw)), 8);
                const __m256i enlargedHigh =
                    _mm256_srli_epi16(_mm256_add_epi16(fromHigh, _mm256_mullo_epi16(stepHigh, cw)), 8);
                const __m256i s = loadWords(sharp + x);
                const __m256i w = weightsByHalves(loadWords(weights + x));
                const __m256i sharpLow = _mm256_and_si256(s, low), sharpHigh = _mm256_srli_epi16(s, 8);
                const __m256i blendedLow = _mm256_srli_epi16(
                    _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(s, 8), half),
                                     _mm256_mullo_epi16(_mm256_sub_epi16(enlargedLow, sharpLow), w)),
                    8);
                const __m256i blendedHigh =
                    _mm256_add_epi16(_mm256_add_epi16(_mm256_andnot_si256(low, s), half),
                                     _mm256_mullo_epi16(_mm256_sub_epi16(enlargedHigh, sharpHigh), w));
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i*>(out + x),
                    _mm256_or_si256(_mm256_or_si256(blendedLow, _mm256_andnot_si256(low, blendedHigh)),
                                    opaque));
            }
        }
        for (; x < end; ++x)
            out[x] = blendEnlargedTexel(a, b, columnWeights, sharp, weights, x);
    }
}
#endif

/// enlargeRow with each enlarged texel blended at once into the sharp one
/// by its weight (0 ... 256), opaque; `out` may be `sharp`.
void blendEnlargedRow(const std::uint32_t* row, int sw, const int* columns,
                      const std::uint32_t* columnWeights, const int* runEnds, int runs, int x0, int x1,
                      const std::uint32_t* sharp, const std::int32_t* weights, std::uint32_t* out) {
#if GPU_HAS_AVX2
    if (processorHasAvx2()) {
        blendEnlargedRowAvx2(row, sw, columns, columnWeights, runEnds, runs, x0, x1, sharp, weights, out);
        return;
    }
#endif
    int x = x0;
    for (int r = int(std::upper_bound(runEnds, runEnds + runs, x0) - runEnds); r < runs && x < x1; ++r) {
        const int end = std::min(runEnds[r], x1);
        const int c = columns[x];
        const std::uint32_t a = row[c], b = row[std::min(c + 1, sw - 1)];
        for (; x < end; ++x)
            out[x] = blendEnlargedTexel(a, b, columnWeights, sharp, weights, x);
    }
}

/// The small picture's row blended down to destination row y's place.
GPU_VECTOR_CLONES void lerpRows(const std::uint32_t* __restrict a, const std::uint32_t* __restrict b,
                                std::uint32_t w, int c0, int c1, std::uint32_t* __restrict out) {
    for (int x = c0; x < c1; ++x)
        out[x] = lerpTexel(a[x], b[x], w);
}

} // namespace

void BlurEnlargement::place(int smallWidth, int smallHeight, int width, int height) {
    if (smallWidth == smallWidth_ && smallHeight == smallHeight_ && width == width_ && height == height_)
        return;
    smallWidth_ = smallWidth;
    smallHeight_ = smallHeight;
    width_ = width;
    height_ = height;
    columns_.resize(std::size_t(std::max(0, width)));
    columnWeights_.resize(columns_.size());
    runEnds_.clear();
    for (int x = 0; x < width; ++x) {
        gpu::place(x, smallWidth, width, columns_[x], columnWeights_[x]);
        if (x > 0 && columns_[x] != columns_[x - 1]) runEnds_.push_back(x);
    }
    if (width > 0) runEnds_.push_back(width);
}

void BlurEnlargement::enlargeRow(const cv::Mat& small, int y, int x0, int x1, std::uint32_t* out) const {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_);
    if (x0 >= x1) return;
    const int sw = small.cols;
    const std::uint32_t* row = smallRowAt(small, y, x0, x1);
    gpu::enlargeRow(row, sw, columns_.data(), columnWeights_.data(), runEnds_.data(), int(runEnds_.size()),
                    x0, x1, out);
}

const std::uint32_t* BlurEnlargement::smallRowAt(const cv::Mat& small, int y, int x0, int x1) const {
    const int sw = small.cols;
    int r = 0;
    std::uint32_t wy = 0;
    gpu::place(y, small.rows, height_, r, wy);
    const int r1 = std::min(r + 1, small.rows - 1);
    // Only the small texels that the span's columns blend.
    const int c0 = columns_[x0], c1 = std::min(columns_[x1 - 1] + 2, sw);
    thread_local std::vector<std::uint32_t> row;
    row.resize(std::size_t(sw));
    lerpRows(small.ptr<std::uint32_t>(r), small.ptr<std::uint32_t>(r1), wy, c0, c1, row.data());
    return row.data();
}

void BlurEnlargement::blendRow(const cv::Mat& small, int y, int x0, int x1, const std::uint32_t* sharp,
                               const std::int32_t* weights, std::uint32_t* out) const {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_);
    if (x0 >= x1) return;
    const int sw = small.cols;
    const std::uint32_t* row = smallRowAt(small, y, x0, x1);
    gpu::blendEnlargedRow(row, sw, columns_.data(), columnWeights_.data(), runEnds_.data(),
                          int(runEnds_.size()), x0, x1, sharp, weights, out);
}

void BlurEnlargement::enlargeRows(const cv::Mat& small, const cv::Mat& dst, int y0, int y1) const {
    const int cn = small.channels();
    if (cn == 4) {
        for (int y = y0; y < y1; ++y)
            enlargeRow(small, y, 0, width_,
                       reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(dst.ptr(y))));
        return;
    }
    const int sw = small.cols, sh = small.rows, dw = dst.cols, dh = dst.rows;
    thread_local std::vector<std::uint32_t> row;
    row.resize(std::size_t(sw) * cn);
    for (int y = y0; y < y1; ++y) {
        int r = 0;
        std::uint32_t wy = 0;
        gpu::place(y, sh, dh, r, wy);
        const int r1 = std::min(r + 1, sh - 1);
        const std::uint8_t* a = small.ptr(r);
        const std::uint8_t* b = small.ptr(r1);
        for (int x = 0; x < sw * cn; ++x)
            row[x] = (a[x] * (256 - wy) + b[x] * wy + 128) >> 8;
        std::uint8_t* out = const_cast<std::uint8_t*>(dst.ptr(y));
        for (int x = 0; x < dw; ++x) {
            const int c = columns_[x];
            const int c1 = std::min(c + 1, sw - 1);
            const std::uint32_t w = columnWeights_[x];
            for (int k = 0; k < cn; ++k)
                out[x * cn + k] =
                    std::uint8_t((row[c * cn + k] * (256 - w) + row[c1 * cn + k] * w + 128) >> 8);
        }
    }
}

namespace {

/// The reduction factor for `sigma` on a picture of `size`, 1 where the
/// blur is done at full size.
int reductionFor(double sigma, cv::Size size) {
    if (!(sigma > exactLimit)) return 1;
    // Reduce by k = 2^n until the blur left at the small size is modest.
    int k = 1;
    while (sigma / (k * 2) > 1.0 && std::min(size.width, size.height) / (k * 2) >= 8)
        k *= 2;
    return k;
}

/// The small blurred picture of a reduced blur (k > 1) of `src` into `dst`
/// (the scratch's smallBlurred, or a texture of the small size).
void blurSmall(const cv::Mat& src, double sigma, int k, int border, ImageGaussianBlur::Scratch& scratch,
               cv::Mat& dst, const ImageGaussianBlur::BlockSums* blockSums = nullptr) {
    // Variances in full-size texels: the k-wide box of the reduction, the
    // bilinear scaling back (a triangle k wide each side), the rest.
    const double boxVariance = (double(k) * k - 1.0) / 12.0;
    const double tentVariance = double(k) * k / 6.0;
    const double rest = std::max(0.0, sigma * sigma - boxVariance - tentVariance);
    const double smallSigma = std::sqrt(rest) / k;
    const bool clamp = border == cv::BORDER_REPLICATE;
    if (blockSums && smallSigma > 0.05) {
        // The small picture's rows straight from the sums, as the blur takes them.
        const ReducedFromBlockSums reduced{*blockSums};
        auto row = [&](int y, std::uint8_t* out) { reduced.row(y, out); };
        smallGaussian(SmallRowMaker(row), reduced.blocks, reduced.rows(), 4, dst, smallSigma, clamp, scratch);
        return;
    }
    if (blockSums)
        ReducedFromBlockSums{*blockSums}.all(scratch.small);
    else
        reduce(src, scratch.small, k);
    if (smallSigma > 0.05)
        smallGaussian(scratch.small, dst, smallSigma, clamp, scratch);
    else
        scratch.small.copyTo(dst);
}

/// The reduced blur of `src` up to the scratch's smallBlurred, its
/// enlargement placed for src's size.
void blurSmall(const cv::Mat& src, double sigma, int k, int border, ImageGaussianBlur::Scratch& scratch,
               const ImageGaussianBlur::BlockSums* blockSums = nullptr) {
    blurSmall(src, sigma, k, border, scratch, scratch.smallBlurred, blockSums);
    scratch.enlargement.place(scratch.smallBlurred.cols, scratch.smallBlurred.rows, src.cols, src.rows);
}

void blur(const cv::Mat& src, cv::Mat& dst, double sigma, int border, ImageGaussianBlur::Scratch& scratch) {
    if (!(sigma > 0)) {
        if (src.data != dst.data) src.copyTo(dst);
        return;
    }
    const int k = reductionFor(sigma, src.size());
    if (k == 1) {
        cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma, sigma, border);
        return;
    }
    blurSmall(src, sigma, k, border, scratch);
    dst.create(src.size(), src.type());
    parallelRows(dst.rows,
                 [&](int y0, int y1) { scratch.enlargement.enlargeRows(scratch.smallBlurred, dst, y0, y1); });
}

/// The sums, when they are of `src` reduced by k.
const ImageGaussianBlur::BlockSums* summed(const std::shared_ptr<ImageGaussianBlur::BlockSums>& sums,
                                           const cv::Mat& src, int k) {
    return sums && sums->k == k && sums->width == src.cols && sums->height == src.rows ? sums.get() : nullptr;
}

} // namespace

bool ImageGaussianBlur::encodeBlockSums(CommandBuffer& commandBuffer, const TexturePtr& source) {
    return encodeBlockSums(commandBuffer, source, nullptr);
}

bool ImageGaussianBlur::hasPendingSums(const CommandBuffer& commandBuffer, const TexturePtr& source) const {
    return pendingSums_ && pendingSums_->commandBuffer.lock().get() == &commandBuffer &&
           pendingSums_->source == source;
}

bool ImageGaussianBlur::encodeBlockSums(CommandBuffer& commandBuffer, const TexturePtr& source,
                                        RowMaker makeRows) {
    pendingSums_.reset();
    if (!source || source->pixelFormat() != PixelFormat::bgra8Unorm || clipRect()) return true;
    // Known by a weak reference, so that a later buffer made at the same
    // address is not taken for this one.
    auto buffer = commandBuffer.weak_from_this();
    if (buffer.expired()) return true;
    const int k = reductionFor(sigma_, cv::Size(source->width(), source->height()));
    if (k == 1 || k > largestSummedBlock) return true;
    // One set of sums serves every frame; a new one only while the last is
    // still held by a buffer not yet done.
    if (!blockSums_ || blockSums_.use_count() > 1) blockSums_ = std::make_shared<BlockSums>();
    BlockSums* b = blockSums_.get();
    b->commandBuffer = std::move(buffer);
    b->source = source;
    b->k = k;
    b->width = source->width();
    b->height = source->height();
    const std::size_t words = 2 * std::size_t((b->width + k - 1) / k);
    b->rows.resize(words * std::size_t(b->height));
    b->summed.resize(std::size_t(b->height));
    CommandBuffer::RowWork work;
    work.height = b->height;
    if (!makeRows) work.start = [b] { b->in.emplace(*b->source); };
    work.rows = [b, words, makeRows = std::move(makeRows)](int y0, int y1) {
        y1 = std::min(y1, b->height);
        // The band's rows of each block row summed into the words of the
        // first of them, which stay cached while the rest are added.
        thread_local std::vector<std::uint32_t> row;
        row.resize(words);
        auto take = [&](int y, const std::uint32_t* texels) {
            const int first = y / b->k * b->k;
            if (y == y0 || y == first) {
                // The first row of the band's part of a block row.
                sumBlocksOfRow(texels, b->width, b->k, &b->rows[std::size_t(y) * words]);
                b->summed[std::size_t(y)] = std::min(y1, first + b->k) - y;
                return;
            }
            sumBlocksOfRow(texels, b->width, b->k, row.data());
            addWords(&b->rows[std::size_t(std::max(first, y0)) * words], row.data(), int(words));
            b->summed[std::size_t(y)] = 0;
        };
        if (makeRows) {
            makeRows(y0, y1, take);
            return;
        }
        const cv::Mat& src = b->in->mat();
        if (src.rows != b->height || src.cols != b->width) return;
        for (int y = y0; y < y1; ++y)
            take(y, src.ptr<std::uint32_t>(y));
    };
    work.end = [b] {
        b->in.reset();
        b->source.reset(); // the sums keep no picture alive between frames
    };
    work.state = blockSums_;
    if (!commandBuffer.encodeRowWork(std::move(work))) return false;
    pendingSums_ = blockSums_;
    return true;
}

std::shared_ptr<ImageGaussianBlur::BlockSums> ImageGaussianBlur::takeSums(const CommandBuffer& commandBuffer,
                                                                          const TexturePtr& source) {
    // Sums taken for this source in this buffer stand for reading it.
    std::shared_ptr<BlockSums> sums = std::move(pendingSums_);
    if (sums && (sums->commandBuffer.lock().get() != &commandBuffer || sums->source != source)) sums.reset();
    return sums;
}

std::optional<ImageGaussianBlur::Size> ImageGaussianBlur::reducedSize(int width, int height) const {
    const int k = reductionFor(sigma_, cv::Size(width, height));
    if (k == 1 || width <= 0 || height <= 0) return std::nullopt;
    return Size{(width + k - 1) / k, (height + k - 1) / k};
}

bool ImageGaussianBlur::encodeReduced(CommandBuffer& commandBuffer, const TexturePtr& source,
                                      const TexturePtr& reduced) {
    std::shared_ptr<BlockSums> sums = takeSums(commandBuffer, source);
    if (!source || !reduced || clipRect()) return false;
    if (source->pixelFormat() != PixelFormat::bgra8Unorm || reduced->pixelFormat() != PixelFormat::bgra8Unorm)
        return false;
    const auto size = reducedSize(source->width(), source->height());
    if (!size || *size != Size{reduced->width(), reduced->height()}) return false;
    const int border = edgeMode() == EdgeMode::clamp ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
    return commandBuffer.encodeWork(
        [source, reduced, sigma = double(sigma_), border, scratch = scratch_, sums] {
            std::lock_guard lock(scratch->mutex);
            Texture::Mapping in(*source);
            Texture::Mapping out(*reduced);
            if (in.mat().empty() || out.mat().empty()) return;
            const int k = reductionFor(sigma, in.mat().size());
            cv::Mat dst = out.mat();
            if (dst.cols != (in.mat().cols + k - 1) / k || dst.rows != (in.mat().rows + k - 1) / k) return;
            blurSmall(in.mat(), sigma, k, border, *scratch, dst, summed(sums, in.mat(), k));
        });
}

bool ImageGaussianBlur::encode(CommandBuffer& commandBuffer, const TexturePtr& source,
                               const TexturePtr& destination) {
    std::shared_ptr<BlockSums> sums = takeSums(commandBuffer, source);
    if (!source || !destination || source->pixelFormat() != destination->pixelFormat()) return false;
    if (source->pixelFormat() != PixelFormat::bgra8Unorm && source->pixelFormat() != PixelFormat::r8Unorm)
        return false;
    if (source->width() != destination->width() || source->height() != destination->height()) return false;
    const int border = edgeMode() == EdgeMode::clamp ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
    const double sigma = sigma_;
    const auto clip = clipRect();
    if (!clip && reductionFor(sigma, cv::Size(source->width(), source->height())) > 1) {
        // The whole picture: the small blur is work of its own; the scaling
        // back up is row work, so the passes after it that read the blurred
        // rows take them while they are still cached.
        auto lock = std::make_shared<std::unique_lock<std::mutex>>(scratch_->mutex, std::defer_lock);
        const bool reduced =
            commandBuffer.encodeWork([source, sigma, border, lock, scratch = scratch_, sums] {
                lock->lock();
                Texture::Mapping in(*source);
                if (in.mat().empty()) {
                    scratch->smallBlurred.release(); // the destination is left as it is
                    return;
                }
                const int k = reductionFor(sigma, in.mat().size());
                blurSmall(in.mat(), sigma, k, border, *scratch, summed(sums, in.mat(), k));
            });
        if (!reduced) return false;
        // One record, kept by the step, so that each part holds only a pointer.
        struct Enlarge {
            TexturePtr destination;
            std::shared_ptr<Scratch> scratch;
            std::shared_ptr<std::unique_lock<std::mutex>> lock;
            std::optional<Texture::Mapping> out;
        };
        auto shared = std::make_shared<Enlarge>();
        Enlarge* e = shared.get();
        e->destination = destination;
        e->scratch = scratch_;
        e->lock = lock;
        CommandBuffer::RowWork work;
        work.height = destination->height();
        work.start = [e] { e->out.emplace(*e->destination); };
        work.rows = [e](int y0, int y1) {
            const cv::Mat& dst = e->out->mat();
            const Scratch& scratch = *e->scratch;
            if (dst.empty() || !scratch.enlargement.fits(scratch.smallBlurred, dst.cols, dst.rows)) return;
            scratch.enlargement.enlargeRows(scratch.smallBlurred, dst, y0, std::min(y1, dst.rows));
        };
        work.end = [e] {
            e->out.reset();
            if (e->lock->owns_lock()) e->lock->unlock();
        };
        work.state = std::move(shared);
        return commandBuffer.encodeRowWork(std::move(work));
    }
    return commandBuffer.encodeWork([source, destination, sigma, border, clip, scratch = scratch_] {
        std::lock_guard lock(scratch->mutex);
        Texture::Mapping in(*source);
        Texture::Mapping out(*destination);
        if (in.mat().empty() || out.mat().empty()) return;
        cv::Mat dst = out.mat();
        const cv::Rect whole(0, 0, dst.cols, dst.rows);
        if (!clip) {
            blur(in.mat(), dst, sigma, border, *scratch);
            return;
        }
        const cv::Rect target = cv::Rect(clip->x, clip->y, clip->width, clip->height) & whole;
        if (target.empty()) return;
        // Blur the clip and a margin round it that the kernel reaches; what
        // lies beyond contributes nothing that shows.
        const int margin = int(std::ceil(4 * sigma)) + 16;
        const cv::Rect reach = cv::Rect(target.x - margin, target.y - margin, target.width + 2 * margin,
                                        target.height + 2 * margin) &
                               whole;
        blur(in.mat()(reach), scratch->region, sigma, border, *scratch);
        scratch->region(cv::Rect(target.x - reach.x, target.y - reach.y, target.width, target.height))
            .copyTo(dst(target));
    });
}

} // namespace gpu
