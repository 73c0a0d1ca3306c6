/*
 * Resamples a picture in two passes, first across its rows and then down its columns, with one
 * table of source indices and weights per axis. encode checks the textures and settles the scale,
 * then queues work that rebuilds a table only when its sizes or mapping have changed. The first
 * pass leaves float rows in the shared scratch and the second sums them into bytes, so the first
 * must finish before the second starts. The scratch is reused from one job to the next, under its
 * mutex. AVX2 routines take over where the processor, channel count and tap count allow.
 */
#include "platform/gpu/ImageLanczosScale.h"

#include "platform/gpu/Parallel.h"
#include "platform/gpu/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if GPU_HAS_AVX2
#include <immintrin.h>
#endif

namespace gpu {

namespace {

constexpr double lobes = 3.0;
// Taps a destination row's sums take in registers: a magnification's (for
// reductions to a third or more).
constexpr int maximumTaps = 18;

// The value at 0 is returned outright because the formula would divide by zero there. Between 1
// and 2 the result is negative, so weighted sums can leave the byte range: 0.5 gives 1.5 / 2.467 =
// 0.608, and 1.5 gives -3 / 22.2 = -0.135.
double lanczos(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= lobes) return 0.0;
    const double px = M_PI * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

/// Taps of one axis: for each destination index, `taps` source indices
/// (clamped into the source) and their normalised weights.
struct Axis {
    int source = 0;
    int destination = 0;
    double scale = 0;
    double translate = 0;
    int taps = 0;
    std::vector<int> index;
    std::vector<float> weight;

    // Exact comparison of doubles is enough: the tables depend on these four values alone, and a
    // mismatch costs only a rebuild. A fresh Axis has sizes of 0, which no non-empty picture
    // matches.
    bool matches(int s, int d, double sc, double tr) const {
        return source == s && destination == d && scale == sc && translate == tr;
    }

    void build(int s, int d, double sc, double tr) {
        source = s;
        destination = d;
        scale = sc;
        translate = tr;
        // Below scale 1 the kernel widens by 1 / scale and its argument shrinks to match: scale
        // 0.5 gives a support of 6 source texels, a stretch of 0.5 and 12 taps. From scale 1
        // upwards the support stays 3, with 6 taps.
        const double support = lobes * std::max(1.0, 1.0 / sc);
        const double stretch = std::min(1.0, sc);
        // An open interval 2 * support long holds at most ceil(2 * support) whole numbers.
        taps = std::max(1, int(std::ceil(support * 2)));
        index.assign(std::size_t(d) * taps, 0);
        weight.assign(std::size_t(d) * taps, 0.f);
        for (int i = 0; i < d; ++i) {
            // Texel centres lie at index + 0.5, hence the two halves. With scale 0.5 and no
            // translation, i = 0 has its centre at 0.5 / 0.5 - 0.5 = 0.5 and first = floor(-5.5) +
            // 1 = -5, so its 12 taps run from -5 to 6.
            const double centre = (i + 0.5 - tr) / sc - 0.5;
            const int first = int(std::floor(centre - support)) + 1;
            double sum = 0;
            std::vector<double> w(taps);
            for (int t = 0; t < taps; ++t) {
                w[t] = lanczos((first + t - centre) * stretch);
                sum += w[t];
            }
            for (int t = 0; t < taps; ++t) {
                // Taps beyond an edge repeat the edge texel but keep their own weights, so the
                // passes can read each index without a bounds check.
                index[std::size_t(i) * taps + t] = std::clamp(first + t, 0, s - 1);
                // Dividing by the sum makes the weights add up to 1, apart from rounding, so an
                // even area keeps its value. A sum of 0 cannot be divided by; the first tap then
                // takes the full weight.
                weight[std::size_t(i) * taps + t] = float(sum != 0 ? w[t] / sum : (t == 0 ? 1.0 : 0.0));
            }
        }
    }
};

// Plain loops over restrict pointers, so the compiler turns them into
// vector code; an AVX2 version is picked at run time where the processor
// has it.
GPU_VECTOR_CLONES void accumulate(float* __restrict acc, const float* __restrict row, float weight, int n) {
    for (int i = 0; i < n; ++i)
        acc[i] += weight * row[i];
}

GPU_VECTOR_CLONES void toBytes(std::uint8_t* __restrict out, const float* __restrict acc, int n) {
    for (int i = 0; i < n; ++i) {
        // Adding 0.5 before the truncation rounds to nearest. The clamp must come before the
        // narrowing, as negative weights can carry sums past both ends: 127.6 becomes 128, -3.2
        // becomes 0 and 260 becomes 255.
        const float v = std::min(std::max(acc[i] + 0.5f, 0.0f), 255.0f);
        out[i] = std::uint8_t(int(v));
    }
}

#if GPU_HAS_AVX2
/// One source row of four-channel texels resampled across: each texel's
/// channels summed tap by tap in one vector, in the plain loop's order.
GPU_AVX2 void acrossRowAvx2(const std::uint8_t* in, const Axis& cols, int width, float* out) {
    for (int x = 0; x < width; ++x) {
        const int* idx = &cols.index[std::size_t(x) * cols.taps];
        const float* w = &cols.weight[std::size_t(x) * cols.taps];
        __m128 a = _mm_setzero_ps();
        for (int k = 0; k < cols.taps; ++k) {
            std::int32_t texel;
            // memcpy reads the four bytes at any alignment and nothing past the texel, so the last
            // texel of a row needs no special case.
            std::memcpy(&texel, in + idx[k] * 4, 4);
            const __m128 p = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(texel)));
            a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(w[k]), p));
        }
        _mm_storeu_ps(out + 4 * std::size_t(x), a);
    }
}

/// One destination row from the resampled rows `rows` and their weights
/// (those of weight 0 left out), each float summed in a register in the
/// plain loops' order and written as a byte.
GPU_AVX2 void downRowAvx2(const float* const* rows, const float* weights, int taps, int n,
                          std::uint8_t* out) {
    const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    auto sum = [&](int i) __attribute__((target("avx2"))) {
        __m256 a = _mm256_setzero_ps();
        for (int k = 0; k < taps; ++k)
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(weights[k]), _mm256_loadu_ps(rows[k] + i)));
        // Rounds and clamps as toBytes does. Each lane ends within 0 ... 255, so the saturating
        // packs below change no value.
        return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_add_ps(a, half), zero), top));
    };
    // The packs work within 128-bit halves, which leaves the groups of four bytes as 0, 2, 4, 6 in
    // the low half and 1, 3, 5, 7 in the high one. This order interleaves the halves to restore
    // the sequence.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(sum(i), sum(i + 8)),
                                                  _mm256_packus_epi32(sum(i + 16), sum(i + 24)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    // The last n % 32 floats, with the same arithmetic one at a time, so that nothing is read or
    // written past the row.
    for (; i < n; ++i) {
        float a = 0;
        for (int k = 0; k < taps; ++k)
            a += weights[k] * rows[k][i];
        out[i] = std::uint8_t(int(std::min(std::max(a + 0.5f, 0.0f), 255.0f)));
    }
}
#endif

} // namespace

struct ImageLanczosScale::Scratch {
    // Held for the whole of a job, since the next job of this kernel reuses both tables and the
    // float rows.
    std::mutex mutex;
    Axis columns;
    Axis rows;
    cv::Mat horizontal; // CV_32FC(cn): the source rows the vertical pass reads, resampled across
};

ImageLanczosScale::ImageLanczosScale(DevicePtr device)
    : UnaryImageKernel(std::move(device)), scratch_(std::make_shared<Scratch>()) {
    // States what the tap tables do in any case: build clamps its indices without consulting this
    // mode.
    setEdgeMode(EdgeMode::clamp);
}

bool ImageLanczosScale::setScaleTransform(std::optional<ScaleTransform> transform) {
    // An empty optional is accepted too and returns encode to fitting the whole source into the
    // destination.
    if (transform) {
        const auto& t = *transform;
        if (!(std::isfinite(t.scaleX) && std::isfinite(t.scaleY) && t.scaleX > 0 && t.scaleY > 0 &&
              std::isfinite(t.translateX) && std::isfinite(t.translateY)))
            return false;
    }
    transform_ = transform;
    return true;
}

bool ImageLanczosScale::encode(CommandBuffer& commandBuffer, const TexturePtr& source,
                               const TexturePtr& destination) {
    if (!source || !destination || source == destination) return false;
    if (source->pixelFormat() != destination->pixelFormat()) return false;
    if (source->pixelFormat() != PixelFormat::bgra8Unorm && source->pixelFormat() != PixelFormat::r8Unorm)
        return false;
    ScaleTransform t;
    if (transform_) {
        t = *transform_;
    } else {
        // The translation stays 0 here; 1000 texels into 500 gives a scale of 0.5.
        t.scaleX = double(destination->width()) / source->width();
        t.scaleY = double(destination->height()) / source->height();
    }
    // The captures are copies: a later setScaleTransform does not alter this job, and the shared
    // pointer keeps the scratch alive even if the kernel is destroyed first.
    return commandBuffer.encodeWork([source, destination, t, scratch = scratch_] {
        std::lock_guard lock(scratch->mutex);
        Texture::Mapping in(*source);
        Texture::Mapping out(*destination);
        const cv::Mat& src = in.mat();
        cv::Mat dst = out.mat();
        if (src.empty() || dst.empty()) return;
        const int cn = src.channels();
        Axis& cols = scratch->columns;
        Axis& rows = scratch->rows;
        if (!cols.matches(src.cols, dst.cols, t.scaleX, t.translateX))
            cols.build(src.cols, dst.cols, t.scaleX, t.translateX);
        if (!rows.matches(src.rows, dst.rows, t.scaleY, t.translateY))
            rows.build(src.rows, dst.rows, t.scaleY, t.translateY);

        // Only the source rows some destination row reads are resampled across.
        const auto [lo, hi] = std::minmax_element(rows.index.begin(), rows.index.end());
        // With scale 1, a translation of -400 and 100 destination rows, the taps span source rows
        // 398 to 502, so 105 rows are resampled whatever the height of the source. Row r of
        // horizontal then holds source row firstRow + r.
        const int firstRow = *lo;
        const int rowCount = *hi - *lo + 1;
        // create keeps the buffer when size and type are unchanged. Old contents do no harm, as
        // the first pass writes each row in full.
        scratch->horizontal.create(rowCount, dst.cols, CV_32FC(cn));
        cv::Mat& horizontal = scratch->horizontal;

        parallelRows(
            rowCount,
            [&](int r0, int r1) {
                for (int r = r0; r < r1; ++r) {
                    const std::uint8_t* in = src.ptr(firstRow + r);
                    float* outRow = horizontal.ptr<float>(r);
#if GPU_HAS_AVX2
                    if (cn == 4 && processorHasAvx2()) {
                        acrossRowAvx2(in, cols, dst.cols, outRow);
                        continue;
                    }
#endif
                    // The same sums as acrossRowAvx2, for builds or processors without AVX2.
                    if (cn == 4) {
                        // The four channels of a texel side by side.
                        for (int x = 0; x < dst.cols; ++x) {
                            const int* idx = &cols.index[std::size_t(x) * cols.taps];
                            const float* w = &cols.weight[std::size_t(x) * cols.taps];
                            float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                            for (int k = 0; k < cols.taps; ++k) {
                                const std::uint8_t* p = in + idx[k] * 4;
                                a0 += w[k] * p[0];
                                a1 += w[k] * p[1];
                                a2 += w[k] * p[2];
                                a3 += w[k] * p[3];
                            }
                            float* o = outRow + x * 4;
                            o[0] = a0;
                            o[1] = a1;
                            o[2] = a2;
                            o[3] = a3;
                        }
                        continue;
                    }
                    for (int x = 0; x < dst.cols; ++x) {
                        const int* idx = &cols.index[std::size_t(x) * cols.taps];
                        const float* w = &cols.weight[std::size_t(x) * cols.taps];
                        for (int c = 0; c < cn; ++c) {
                            float acc = 0;
                            for (int k = 0; k < cols.taps; ++k)
                                acc += w[k] * in[idx[k] * cn + c];
                            outRow[x * cn + c] = acc;
                        }
                    }
                }
            },
            4);

        const int rowFloats = dst.cols * cn;
        parallelRows(dst.rows, [&](int y0, int y1) {
            // One buffer per thread, so bands running at once do not share sums; it keeps its
            // capacity between rows and jobs.
            thread_local std::vector<float> acc;
            acc.resize(std::size_t(rowFloats));
            for (int y = y0; y < y1; ++y) {
                const int* idx = &rows.index[std::size_t(y) * rows.taps];
                const float* w = &rows.weight[std::size_t(y) * rows.taps];
#if GPU_HAS_AVX2
                // The limit also bounds the two arrays below. A scale of 0.25 needs 24 taps and
                // goes to the accumulate loop instead.
                if (processorHasAvx2() && rows.taps <= maximumTaps) {
                    const float* taken[maximumTaps];
                    float weights[maximumTaps];
                    int n = 0;
                    for (int k = 0; k < rows.taps; ++k) {
                        // Zero weights do occur: at scale 1 without translation the last tap lies
                        // exactly 3 texels from the centre. As the weights are normalised, at
                        // least one row remains.
                        if (w[k] == 0.f) continue;
                        taken[n] = horizontal.ptr<float>(idx[k] - firstRow);
                        weights[n++] = w[k];
                    }
                    downRowAvx2(taken, weights, n, rowFloats, dst.ptr(y));
                    continue;
                }
#endif
                // The buffer still holds the previous row's sums, and accumulate only adds.
                std::fill(acc.begin(), acc.end(), 0.f);
                for (int k = 0; k < rows.taps; ++k) {
                    const float wk = w[k];
                    if (wk == 0.f) continue;
                    accumulate(acc.data(), horizontal.ptr<float>(idx[k] - firstRow), wk, rowFloats);
                }
                toBytes(dst.ptr(y), acc.data(), rowFloats);
            }
        });
    });
}

} // namespace gpu
