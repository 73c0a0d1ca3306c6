#include "platform/capture/SceneRenderer.h"

#include "platform/capture/PhotoRenderHold.h"
#include "platform/gpu/VectorClones.h"
#include "platform/media/HalfFloat.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

// The pixel loops get an AVX2 copy chosen at load time. Not under the
// sanitizers: their runtime is not up yet when such copies are resolved.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VT_VECTOR_CLONES
#else
#define VT_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
// The Y'CbCr frame has a hand-written AVX2 loop too, which does the very
// operations of those loops' AVX2 copies (multiply-adds where they have them).
// It is chosen by an ordinary run-time check, so the sanitizer builds run it
// as well.
#if defined(__x86_64__)
#define VT_FRAME_PAIR_LOOP 1
#include <immintrin.h>
#endif

namespace capture {

namespace {

constexpr int kNoiseSize = 256;

// Three planes of normal noise, kNoiseSize x kNoiseSize each.
// Never destroyed: a photo still rendering on a worker when the program
// exits keeps reading it after static destructors have run.
const std::vector<float>& noiseTexture() {
    static const std::vector<float>* texture = [] {
        auto* t = new std::vector<float>(kNoiseSize * kNoiseSize * 3);
        std::mt19937 rng(1234567);
        std::normal_distribution<float> n(0.0f, 1.0f);
        for (auto& v : *t)
            v = std::clamp(n(rng), -3.5f, 3.5f);
        return t;
    }();
    return *texture;
}

inline std::uint32_t mix32(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return std::uint32_t(x);
}

// The hash that picks the noise row and its shift for image row `row` of a
// frame or photo whose seed mixed to `frameHash`.
inline std::uint32_t rowNoiseHash(std::uint32_t frameHash, int row) {
    return mix32(std::uint64_t(frameHash) * 2654435761u + std::uint64_t(row));
}

// The tone curve of the virtual camera: close to the sRGB curve (within
// about 3 of 255 in the mid tones) and cheap enough to vectorise.
constexpr float kT1 = 1.1507595f / 0.9986356f, kT2 = -0.1635353f / 0.9986356f, kT3 = 0.0114113f / 0.9986356f;

// Square root of 0 ... 1 to about 0.2 %: one Newton step on the classic
// reciprocal-root estimate; plain multiplies, so it vectorises where the
// sqrt instruction would be the bottleneck.
inline float fastSqrt(float x) {
    std::uint32_t i = std::bit_cast<std::uint32_t>(x);
    float y = std::bit_cast<float>(0x5f3759dfu - (i >> 1));
    y = y * (1.5f - 0.5f * x * y * y);
    return x * y;
}

// One run of pixels: expose, add noise, clip at saturation, balance, colour-
// correct and tone-map into R'G'B' in 0 ... 1. Planar, so it vectorises.
template <class Sample>
VT_VECTOR_CLONES void exposeRun(const Sample* __restrict pr, const Sample* __restrict pg,
                                const Sample* __restrict pb, int n, const ExposureParams& e,
                                const float* __restrict nr, const float* __restrict ng,
                                const float* __restrict nb, float* __restrict outR, float* __restrict outG,
                                float* __restrict outB) {
    const float k = e.scale, nf = e.noiseFloor, ns = e.noiseSlope;
    const float g0 = e.gains[0], g1 = e.gains[1], g2 = e.gains[2];
    const float m0 = e.ccm[0], m1 = e.ccm[1], m2 = e.ccm[2], m3 = e.ccm[3], m4 = e.ccm[4], m5 = e.ccm[5],
                m6 = e.ccm[6], m7 = e.ccm[7], m8 = e.ccm[8];
    for (int i = 0; i < n; ++i) {
        float r = float(pr[i]) * k, g = float(pg[i]) * k, b = float(pb[i]) * k;
        r += nr[i] * (nf + ns * r);
        g += ng[i] * (nf + ns * g);
        b += nb[i] * (nf + ns * b);
        // Sensor saturation, then the gains; a saturated channel stays at full
        // scale so clipped highlights turn white, not pink.
        r = std::min(std::min(std::max(r, 0.0f), 1.0f) * g0, 1.0f);
        g = std::min(std::min(std::max(g, 0.0f), 1.0f) * g1, 1.0f);
        b = std::min(std::min(std::max(b, 0.0f), 1.0f) * g2, 1.0f);
        float R = std::min(std::max(m0 * r + m1 * g + m2 * b, 0.0f), 1.0f);
        float G = std::min(std::max(m3 * r + m4 * g + m5 * b, 0.0f), 1.0f);
        float B = std::min(std::max(m6 * r + m7 * g + m8 * b, 0.0f), 1.0f);
        float sR = fastSqrt(R), sG = fastSqrt(G), sB = fastSqrt(B);
        outR[i] = sR * (kT1 + kT2 * sR + kT3 * R);
        outG[i] = sG * (kT1 + kT2 * sG + kT3 * G);
        outB[i] = sB * (kT1 + kT2 * sB + kT3 * B);
    }
}

// The Y'CbCr road: per pixel only what luma needs (exposure, noise, clip,
// balance, luminance, tone); the colour of each 2 x 2 block comes from its
// averaged balanced values, so three quarters of the colour work is saved.
//
// Exposure, noise and gain of a channel fold into one multiply-add with
// per-texel factors of the row's noise (noiseRowFactorsRun):
//   balanced = clamp(raw * mul[t] + add[t], 0, min(gain, 1))
// which equals exposing, adding noise, clipping at saturation and then
// applying the gain with a clip at full scale.
struct LumaConstants {
    float hi[3];
    float l[3];            ///< luminance of the corrected colour = l . balanced
    float yScale, yOffset; ///< tone-mapped luma to the 8-bit code
    float toneOfOne;       ///< the tone curve at 1, worked out without multiply-adds
};

// With `Accumulate` the balanced values are added to what the outputs hold
// (the row above), which leaves the vertical half of the block sums done.
template <bool Accumulate>
VT_VECTOR_CLONES void
exposeLumaRun(const float* __restrict pr, const float* __restrict pg, const float* __restrict pb, int n,
              const LumaConstants& c, const float* __restrict mr, const float* __restrict ar,
              const float* __restrict mg, const float* __restrict ag, const float* __restrict mb,
              const float* __restrict ab, float* __restrict outR, float* __restrict outG,
              float* __restrict outB, std::uint8_t* __restrict outY) {
    const float h0 = c.hi[0], h1 = c.hi[1], h2 = c.hi[2];
    const float l0 = c.l[0], l1 = c.l[1], l2 = c.l[2];
    const float yScale = c.yScale, yOffset = c.yOffset;
    for (int i = 0; i < n; ++i) {
        float r = std::min(std::max(pr[i] * mr[i] + ar[i], 0.0f), h0);
        float g = std::min(std::max(pg[i] * mg[i] + ag[i], 0.0f), h1);
        float b = std::min(std::max(pb[i] * mb[i] + ab[i], 0.0f), h2);
        if constexpr (Accumulate) {
            outR[i] += r;
            outG[i] += g;
            outB[i] += b;
        } else {
            outR[i] = r;
            outG[i] = g;
            outB[i] = b;
        }
        float Y = std::min(std::max(l0 * r + l1 * g + l2 * b, 0.0f), 1.0f);
        float sY = fastSqrt(Y);
        outY[i] = std::uint8_t(int(sY * (kT1 + kT2 * sY + kT3 * Y) * yScale + yOffset));
    }
}

// Per-texel factors of one noise row for the three channels:
// mul = scale * gain * (1 + slope * noise), add = floor * gain * noise.
VT_VECTOR_CLONES void noiseRowFactorsRun(const float* __restrict noise, int n, float scaleGain, float slope,
                                         float floorGain, float* __restrict mul, float* __restrict add) {
    for (int i = 0; i < n; ++i) {
        mul[i] = scaleGain * (1.0f + slope * noise[i]);
        add[i] = floorGain * noise[i];
    }
}

// The 2 x 2 block averages from the column sums of a row pair: the only
// strided step.
VT_VECTOR_CLONES void blockAverageRun(const float* __restrict sums, int pairs, float* __restrict out) {
    for (int i = 0; i < pairs; ++i)
        out[i] = (sums[2 * i] + sums[2 * i + 1]) * 0.25f;
}

// Cb and Cr of averaged balanced colours, Cb in the low byte, Cr in the high.
VT_VECTOR_CLONES void blockChromaValues(const float* __restrict pr, const float* __restrict pg,
                                        const float* __restrict pb, int n, const ExposureParams& e,
                                        float scale, std::uint16_t* __restrict out) {
    const float m0 = e.ccm[0], m1 = e.ccm[1], m2 = e.ccm[2], m3 = e.ccm[3], m4 = e.ccm[4], m5 = e.ccm[5],
                m6 = e.ccm[6], m7 = e.ccm[7], m8 = e.ccm[8];
    const float cbScale = scale * 255.0f / 1.8556f, crScale = scale * 255.0f / 1.5748f;
    for (int i = 0; i < n; ++i) {
        const float r = pr[i], g = pg[i], b = pb[i];
        float R = std::min(std::max(m0 * r + m1 * g + m2 * b, 0.0f), 1.0f);
        float G = std::min(std::max(m3 * r + m4 * g + m5 * b, 0.0f), 1.0f);
        float B = std::min(std::max(m6 * r + m7 * g + m8 * b, 0.0f), 1.0f);
        float sR = fastSqrt(R), sG = fastSqrt(G), sB = fastSqrt(B);
        R = sR * (kT1 + kT2 * sR + kT3 * R);
        G = sG * (kT1 + kT2 * sG + kT3 * G);
        B = sB * (kT1 + kT2 * sB + kT3 * B);
        float Y = 0.2126f * R + 0.7152f * G + 0.0722f * B;
        float cb = (B - Y) * cbScale + 128.5f, cr = (R - Y) * crScale + 128.5f;
        const int icb = int(std::min(std::max(cb, 0.0f), 255.0f));
        const int icr = int(std::min(std::max(cr, 0.0f), 255.0f));
        out[i] = std::uint16_t(icb | (icr << 8));
    }
}

// One row of the chroma plane from the column sums of the balanced values of
// its two rows: averaged first, then converted in contiguous runs so the
// colour maths vectorises without interleaving.
void blockChromaRun(const float* sumR, const float* sumG, const float* sumB, int pairs,
                    const ExposureParams& e, float scale, std::uint8_t* out) {
    constexpr int kChunk = 256;
    float ar[kChunk], ag[kChunk], ab[kChunk];
    std::uint16_t packed[kChunk];
    for (int i = 0; i < pairs; i += kChunk) {
        const int n = std::min(kChunk, pairs - i);
        blockAverageRun(sumR + 2 * i, n, ar);
        blockAverageRun(sumG + 2 * i, n, ag);
        blockAverageRun(sumB + 2 * i, n, ab);
        blockChromaValues(ar, ag, ab, n, e, scale, packed);
        for (int k = 0; k < n; ++k) {
            out[2 * (i + k)] = std::uint8_t(packed[k] & 0xff);
            out[2 * (i + k) + 1] = std::uint8_t(packed[k] >> 8);
        }
    }
}

// The constants of a frame's luma loop.
LumaConstants lumaConstants(const ExposureParams& e, float yScale, float yOffset) {
    LumaConstants c;
    c.yScale = yScale;
    c.yOffset = yOffset;
    const float s = fastSqrt(1.0f);
    c.toneOfOne = s * (kT1 + kT2 * s + kT3);
    for (int ch = 0; ch < 3; ++ch) {
        c.hi[ch] = std::max(0.0f, std::min(e.gains[ch], 1.0f));
        c.l[ch] = 0.2126f * e.ccm[ch] + 0.7152f * e.ccm[3 + ch] + 0.0722f * e.ccm[6 + ch];
    }
    return c;
}

// A row's noise factors (mul and add of R, G and B), texel t at [t]; the
// first `kNoiseWrap` texels follow the last again, so a run of up to that
// many may start anywhere without wrapping. Returns the row's first texel.
constexpr int kNoiseWrap = 16;
using NoiseFactors = float[6][kNoiseSize + kNoiseWrap];
int noiseFactors(const ExposureParams& e, std::uint32_t rowHash, NoiseFactors& factors) {
    const auto& tex = noiseTexture();
    const std::size_t plane = std::size_t(kNoiseSize) * kNoiseSize;
    const float* n0 = tex.data() + std::size_t((rowHash >> 8) & (kNoiseSize - 1)) * kNoiseSize;
    // The noise row repeats along the image row, so its factors are worked
    // out once per row rather than once per pixel.
    for (int ch = 0; ch < 3; ++ch) {
        const float gain = e.gains[ch];
        noiseRowFactorsRun(n0 + ch * plane, kNoiseSize, e.scale * gain, e.noiseSlope, e.noiseFloor * gain,
                           factors[2 * ch], factors[2 * ch + 1]);
    }
    for (auto& f : factors)
        std::memcpy(f + kNoiseSize, f, sizeof(float) * kNoiseWrap);
    return int(rowHash & (kNoiseSize - 1));
}

// `accumulate`: add the balanced values to outR/G/B instead of storing them.
void exposeLumaRow(const float* pr, const float* pg, const float* pb, int width, const ExposureParams& e,
                   std::uint32_t rowHash, bool accumulate, float yScale, float yOffset, float* outR,
                   float* outG, float* outB, std::uint8_t* outY) {
    alignas(32) NoiseFactors factors;
    const int shift = noiseFactors(e, rowHash, factors);
    const LumaConstants c = lumaConstants(e, yScale, yOffset);
    int x = 0;
    while (x < width) {
        int start = (x + shift) & (kNoiseSize - 1);
        int run = std::min(width - x, kNoiseSize - start);
        auto* kernel = accumulate ? &exposeLumaRun<true> : &exposeLumaRun<false>;
        kernel(pr + x, pg + x, pb + x, run, c, factors[0] + start, factors[1] + start, factors[2] + start,
               factors[3] + start, factors[4] + start, factors[5] + start, outR + x, outG + x, outB + x,
               outY + x);
        x += run;
    }
}

// A whole row: the noise row is used in runs that do not wrap.
template <class Sample>
void exposeRowPlanar(const Sample* pr, const Sample* pg, const Sample* pb, int width, const ExposureParams& e,
                     std::uint32_t rowHash, float* outR, float* outG, float* outB) {
    const auto& tex = noiseTexture();
    const std::size_t plane = std::size_t(kNoiseSize) * kNoiseSize;
    const float* n0 = tex.data() + std::size_t((rowHash >> 8) & (kNoiseSize - 1)) * kNoiseSize;
    const int shift = int(rowHash & (kNoiseSize - 1));
    int x = 0;
    while (x < width) {
        int start = (x + shift) & (kNoiseSize - 1);
        int run = std::min(width - x, kNoiseSize - start);
        exposeRun(pr + x, pg + x, pb + x, run, e, n0 + start, n0 + plane + start, n0 + 2 * plane + start,
                  outR + x, outG + x, outB + x);
        x += run;
    }
}

#if VT_FRAME_PAIR_LOOP
// The Y'CbCr frame a row pair at a time, sixteen columns at once: both rows'
// half floats converted as they are read, exposed into luma, and their 2 x 2
// blocks averaged and turned into chroma while still in registers. Each step
// is the operation the AVX2 copies of exposeLumaRun, blockAverageRun and
// blockChromaValues do, multiply-adds included, so the bytes are theirs.
// The compiler would contract a multiply and an add written here, which the
// compiled loops do not always do: here every multiply-add is written out.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#define VT_AVX2 __attribute__((target("avx2,fma,f16c")))

VT_AVX2 inline __m256 clampTo(__m256 v, __m256 hi) {
    // std::min(std::max(v, 0), hi), NaN and signed zeros included.
    return _mm256_min_ps(hi, _mm256_max_ps(_mm256_setzero_ps(), v));
}

VT_AVX2 inline __m256 fastSqrt8(__m256 x) {
    const __m256i i = _mm256_castps_si256(x);
    __m256 y = _mm256_castsi256_ps(_mm256_sub_epi32(_mm256_set1_epi32(0x5f3759df), _mm256_srli_epi32(i, 1)));
    const __m256 halfXY = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), y);
    y = _mm256_mul_ps(y, _mm256_fnmadd_ps(halfXY, y, _mm256_set1_ps(1.5f)));
    return _mm256_mul_ps(x, y);
}

// The tone curve of v clipped to 0 ... 1. Above 1 the compiled loops take
// the curve's value at 1 as the compiler folded it, without multiply-adds:
// `toneOfOne`.
VT_AVX2 inline __m256 toneClipped8(__m256 v, float toneOfOne) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 x = clampTo(v, one);
    const __m256 s = fastSqrt8(x);
    const __m256 t =
        _mm256_mul_ps(s, _mm256_fmadd_ps(_mm256_set1_ps(kT3), x,
                                         _mm256_fmadd_ps(_mm256_set1_ps(kT2), s, _mm256_set1_ps(kT1))));
    return _mm256_blendv_ps(t, _mm256_set1_ps(toneOfOne), _mm256_cmp_ps(one, v, _CMP_LT_OQ));
}

// a . (r, g, b) as the compiled loops contract it: a0 r + (a1 g), then + a2 b.
VT_AVX2 inline __m256 dot3(float a0, float a1, float a2, __m256 r, __m256 g, __m256 b) {
    return _mm256_fmadd_ps(_mm256_set1_ps(a2), b,
                           _mm256_fmadd_ps(_mm256_set1_ps(a0), r, _mm256_mul_ps(_mm256_set1_ps(a1), g)));
}

struct ChromaConstants {
    float m[9];
    float cbScale, crScale, toneOfOne;
};

// One row's eight columns: balanced values into r, g, b; luma codes returned as ints.
VT_AVX2 inline __m256i exposeLuma8(const std::uint16_t* const* planes, const NoiseFactors& f, int column,
                                   int texel, const LumaConstants& c, __m256 rgb[3]) {
    for (int ch = 0; ch < 3; ++ch) {
        const __m256 p =
            _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[ch] + column)));
        const __m256 v =
            _mm256_fmadd_ps(p, _mm256_loadu_ps(f[2 * ch] + texel), _mm256_loadu_ps(f[2 * ch + 1] + texel));
        rgb[ch] = clampTo(v, _mm256_set1_ps(c.hi[ch]));
    }
    const __m256 Y = dot3(c.l[0], c.l[1], c.l[2], rgb[0], rgb[1], rgb[2]);
    const __m256 code =
        _mm256_fmadd_ps(toneClipped8(Y, c.toneOfOne), _mm256_set1_ps(c.yScale), _mm256_set1_ps(c.yOffset));
    return _mm256_and_si256(_mm256_cvttps_epi32(code), _mm256_set1_epi32(0xff));
}

// Sixteen luma codes (each below 256) as bytes in order.
VT_AVX2 inline void storeLuma16(__m256i a, __m256i b, std::uint8_t* out) {
    const __m128i lo = _mm_packus_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    const __m128i hi = _mm_packus_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
}

// The averages of the eight column pairs of sixteen column sums.
VT_AVX2 inline __m256 blockAverage8(__m256 a, __m256 b) {
    const __m256 pairs = _mm256_hadd_ps(a, b); // a01 a23 b01 b23 | a45 a67 b45 b67
    return _mm256_mul_ps(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(pairs), 0xd8)),
                         _mm256_set1_ps(0.25f));
}

// Cb and Cr of eight blocks, stored as interleaved bytes.
VT_AVX2 inline void storeChroma8(__m256 r, __m256 g, __m256 b, const ChromaConstants& k, std::uint8_t* out) {
    const __m256 R = toneClipped8(dot3(k.m[0], k.m[1], k.m[2], r, g, b), k.toneOfOne);
    const __m256 G = toneClipped8(dot3(k.m[3], k.m[4], k.m[5], r, g, b), k.toneOfOne);
    const __m256 B = toneClipped8(dot3(k.m[6], k.m[7], k.m[8], r, g, b), k.toneOfOne);
    // Not a multiply-add in the compiled loop: the products come out of its
    // blends of the clipped cases.
    const __m256 Y = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.2126f), R), _mm256_mul_ps(_mm256_set1_ps(0.7152f), G)),
        _mm256_mul_ps(_mm256_set1_ps(0.0722f), B));
    const __m256 mid = _mm256_set1_ps(128.5f), top = _mm256_set1_ps(255.0f);
    const __m256 cb = _mm256_fmadd_ps(_mm256_sub_ps(B, Y), _mm256_set1_ps(k.cbScale), mid);
    const __m256 cr = _mm256_fmadd_ps(_mm256_sub_ps(R, Y), _mm256_set1_ps(k.crScale), mid);
    const __m256i icb = _mm256_cvttps_epi32(clampTo(cb, top));
    const __m256i icr = _mm256_cvttps_epi32(clampTo(cr, top));
    const __m256i packed =
        _mm256_and_si256(_mm256_or_si256(icb, _mm256_slli_epi32(icr, 8)), _mm256_set1_epi32(0xffff));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1)));
}

// Sixteen columns of one row: luma stored, balanced values into `sums`
// (added to what they hold for the second row of a pair).
template <bool Second>
VT_AVX2 inline void exposeRow16(const std::uint16_t* const planes[3], const NoiseFactors& f, int x, int shift,
                                const LumaConstants& c, __m256 sums[3][2], std::uint8_t* yRow) {
    __m256i codes[2];
    for (int h = 0; h < 2; ++h) {
        const int column = x + 8 * h;
        __m256 rgb[3];
        codes[h] = exposeLuma8(planes, f, column, (column + shift) & (kNoiseSize - 1), c, rgb);
        for (int ch = 0; ch < 3; ++ch)
            sums[ch][h] = Second ? _mm256_add_ps(sums[ch][h], rgb[ch]) : rgb[ch];
    }
    storeLuma16(codes[0], codes[1], yRow + x);
}

// One row pair of the frame: rows[k][c] are the half-float planes' rows,
// yRows[k] the luma rows, chroma the pair's chroma row.
VT_AVX2 void encodePairAvx2(const std::uint16_t* const rows[2][3], int width,
                            const NoiseFactors* const factors[2], const int shifts[2], const LumaConstants& c,
                            const ChromaConstants& k, std::uint8_t* const yRows[2], std::uint8_t* chroma) {
    const int groups = width & ~15;
    for (int x = 0; x < groups; x += 16) {
        __m256 sums[3][2];
        exposeRow16<false>(rows[0], *factors[0], x, shifts[0], c, sums, yRows[0]);
        exposeRow16<true>(rows[1], *factors[1], x, shifts[1], c, sums, yRows[1]);
        storeChroma8(blockAverage8(sums[0][0], sums[0][1]), blockAverage8(sums[1][0], sums[1][1]),
                     blockAverage8(sums[2][0], sums[2][1]), k, chroma + x);
    }
}
#pragma GCC pop_options

// The whole Y'CbCr frame through encodePairAvx2; the columns after the last
// group of sixteen go through the compiled loops.
// `noise` holds the factors of each of the kNoiseSize noise rows for this
// frame's exposure where `ready` says so; the rest are worked out here.
void encodeYCbCrPairs(const cv::Mat (&planes)[3], int width, int height, const ExposureParams& e,
                      float yScale, float yOffset, float cScale, NoiseFactors* noise, std::uint8_t* ready,
                      std::uint8_t* yPlane, std::size_t yStride, std::uint8_t* cPlane, std::size_t cStride) {
    const std::uint32_t frameHash = mix32(e.seed);
    const LumaConstants c = lumaConstants(e, yScale, yOffset);
    ChromaConstants k;
    std::copy(std::begin(e.ccm), std::end(e.ccm), k.m);
    k.cbScale = cScale * 255.0f / 1.8556f;
    k.crScale = cScale * 255.0f / 1.5748f;
    k.toneOfOne = c.toneOfOne;
    const int groups = width & ~15, tail = width - groups, tailBlocks = width / 2 - groups / 2;
    for (int pair = 0; pair < height / 2; ++pair) {
        const std::uint16_t* rows[2][3];
        std::uint8_t* yRows[2];
        int shifts[2];
        const NoiseFactors* factors[2];
        for (int r = 0; r < 2; ++r) {
            const int row = pair * 2 + r;
            const std::uint32_t rowHash = rowNoiseHash(frameHash, row);
            const int noiseRow = int((rowHash >> 8) & (kNoiseSize - 1));
            if (!ready[noiseRow]) {
                noiseFactors(e, rowHash, noise[noiseRow]);
                ready[noiseRow] = 1;
            }
            factors[r] = &noise[noiseRow];
            shifts[r] = int(rowHash & (kNoiseSize - 1));
            for (int ch = 0; ch < 3; ++ch)
                rows[r][ch] = planes[ch].ptr<std::uint16_t>(row);
            yRows[r] = yPlane + std::size_t(row) * yStride;
        }
        std::uint8_t* chroma = cPlane + std::size_t(pair) * cStride;
        encodePairAvx2(rows, width, factors, shifts, c, k, yRows, chroma);
        if (tail == 0) continue;
        float in[3][16], sums[3][16];
        for (int r = 0; r < 2; ++r) {
            for (int ch = 0; ch < 3; ++ch)
                media::halfToFloatRow(rows[r][ch] + groups, in[ch], std::size_t(tail));
            const int t = (groups + shifts[r]) & (kNoiseSize - 1);
            const NoiseFactors& f = *factors[r];
            auto* kernel = r == 1 ? &exposeLumaRun<true> : &exposeLumaRun<false>;
            kernel(in[0], in[1], in[2], tail, c, f[0] + t, f[1] + t, f[2] + t, f[3] + t, f[4] + t, f[5] + t,
                   sums[0], sums[1], sums[2], yRows[r] + groups);
        }
        if (tailBlocks > 0) blockChromaRun(sums[0], sums[1], sums[2], tailBlocks, e, cScale, chroma + groups);
    }
}
#endif

VT_VECTOR_CLONES void bgraRun(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                              int n, std::uint8_t* __restrict out) {
    for (int i = 0; i < n; ++i) {
        out[4 * i] = std::uint8_t(int(b[i] * 255.0f + 0.5f));
        out[4 * i + 1] = std::uint8_t(int(g[i] * 255.0f + 0.5f));
        out[4 * i + 2] = std::uint8_t(int(r[i] * 255.0f + 0.5f));
        out[4 * i + 3] = 255;
    }
}

/// The rows `rows` of `src` blurred with `sigma`. A small blur reads the
/// rows around them from `src` itself and makes only them; a large one is
/// made over the whole of `src` at a reduced size and scaled back up.
cv::Mat blurLevel(const cv::Mat& src, double sigma, const cv::Range& rows) {
    cv::Mat out;
    if (sigma <= 2.5) {
        cv::GaussianBlur(src.rowRange(rows), out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        return out;
    }
    int factor = 1;
    while (sigma / factor > 2.5 && src.cols / (factor * 2) >= 4 && src.rows / (factor * 2) >= 4)
        factor *= 2;
    cv::Mat small;
    cv::resize(src, small, cv::Size(std::max(1, src.cols / factor), std::max(1, src.rows / factor)), 0, 0,
               cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(0, 0), sigma / factor, sigma / factor, cv::BORDER_REPLICATE);
    cv::resize(small, out, src.size(), 0, 0, cv::INTER_LINEAR);
    return out.rowRange(rows);
}

// Blur levels: sigma 0, 0.5, 1, 2, 4, ... ; the level index of a sigma.
inline float levelOf(float sigma) {
    return sigma <= 0.5f ? sigma * 2.0f : 1.0f + std::log2(sigma * 2.0f);
}
inline double sigmaOfLevel(int level) {
    return level == 0 ? 0.0 : 0.5 * std::pow(2.0, level - 1);
}

// Tests turn the hand-written frame loop off to compare it with the compiled ones.
std::atomic<bool> vectorFrameLoop{true};

} // namespace

void useVectorFrameLoop(bool enabled) {
    vectorFrameLoop.store(enabled, std::memory_order_relaxed);
}

bool hasVectorFrameLoop() {
#if VT_FRAME_PAIR_LOOP
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("x86-64-v3") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

float encodeTransfer(float l) {
    if (!(l > 0)) return 0;
    if (l >= 1) return 1;
    float s = std::sqrt(l);
    return s * (kT1 + kT2 * s + kT3 * l);
}

float focusDiopters(const Optics& o, float lensPosition) {
    float dmax = 1.0f / std::max(o.minimumFocusDistance, 0.01f);
    return dmax * (1.0f - std::clamp(lensPosition, 0.0f, 1.0f));
}

float lensPositionFor(const Optics& o, float depth) {
    float dmax = 1.0f / std::max(o.minimumFocusDistance, 0.01f);
    float d = depth > 0 && std::isfinite(depth) ? 1.0f / depth : 0.0f;
    return std::clamp(1.0f - d / dmax, 0.0f, 1.0f);
}

float defocusSigma(const Optics& o, int width, float depth, float focusD, double zoom) {
    // Blur circle on the sensor: aperture diameter x focal length x diopter error.
    float d = depth > 0.01f && std::isfinite(depth) ? 1.0f / depth : 0.0f;
    float apertureMM = o.focalLength / o.aperture;
    float circleMM = apertureMM * o.focalLength * std::fabs(d - focusD) / 1000.0f;
    float pitch = o.pixelPitch * float(o.pitchWidth) / float(std::max(width, 1));
    return float(circleMM / pitch * 0.4f * zoom);
}

Lighting lightingFor(const Scene& scene, float torchLevel, float flashLevel) {
    Lighting l;
    auto ambient = color::illuminantRGB(scene.illuminantTemperature(), scene.illuminantTint());
    for (int i = 0; i < 3; ++i)
        l.ambient[i] = ambient[i] * scene.illuminance();
    auto led = color::illuminantRGB(5600, 4);
    double power = 15.0 * torchLevel + 120.0 * flashLevel; // irradiance at 1 m
    for (int i = 0; i < 3; ++i)
        l.led[i] = led[i] * power;
    return l;
}

namespace {

/// One row lit by the ambient light alone: camera = Ma * albedo + Me * emission
/// (without an emission row, Ma * albedo).
GPU_VECTOR_CLONES void ambientRow(const float* __restrict a, const float* __restrict e,
                                  const float* __restrict ma, const float* __restrict me, float* __restrict o,
                                  int n) {
    if (!e) {
        for (int x = 0; x < n; ++x) {
            const float a0 = a[3 * x], a1 = a[3 * x + 1], a2 = a[3 * x + 2];
            for (int r = 0; r < 3; ++r)
                o[3 * x + r] = ma[r * 3] * a0 + ma[r * 3 + 1] * a1 + ma[r * 3 + 2] * a2;
        }
        return;
    }
    for (int x = 0; x < n; ++x) {
        const float a0 = a[3 * x], a1 = a[3 * x + 1], a2 = a[3 * x + 2];
        const float e0 = e[3 * x], e1 = e[3 * x + 1], e2 = e[3 * x + 2];
        for (int r = 0; r < 3; ++r)
            o[3 * x + r] = ma[r * 3] * a0 + ma[r * 3 + 1] * a1 + ma[r * 3 + 2] * a2 +
                           (me[r * 3] * e0 + me[r * 3 + 1] * e1 + me[r * 3 + 2] * e2);
    }
}

/// Lays level `level` of a row's defocus into `out` (three floats a pixel):
/// a pixel at level lv mixes the two whole levels around it, the lower's
/// share laid down first and the upper's added when its level comes.
GPU_VECTOR_CLONES void mixLevel(const float* __restrict levels, const float* __restrict blurred,
                                float* __restrict out, int n, int level, int top) {
    for (int x = 0; x < n; ++x) {
        const float lv = std::min(float(top), levels[x]);
        const int i = std::min(top, int(lv));
        const float t = lv - float(i);
        const bool alone = t <= 0.001f || i == top;
        const bool lower = i == level, upper = i + 1 == level && !alone;
        for (int c = 0; c < 3; ++c) {
            const float b = blurred[3 * x + c], o = out[3 * x + c];
            out[3 * x + c] = lower ? (alone ? b : b * (1 - t)) : (upper ? o + b * t : o);
        }
    }
}

} // namespace

void lightScene(const SceneImage& image, const Lighting& light, const color::Mat3& m, cv::Mat& out) {
    out.create(image.albedo.size(), CV_32FC3);
    const bool hasEmission = !image.emission.empty();
    const bool hasLed = light.led[0] > 0 || light.led[1] > 0 || light.led[2] > 0;
    // camera = M * (albedo * (ambient + led / d^2) + emission), as three small matrices.
    float ma[9], ml[9], me[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            ma[r * 3 + c] = float(m[r][c] * light.ambient[c]);
            ml[r * 3 + c] = float(m[r][c] * light.led[c]);
            me[r * 3 + c] = float(m[r][c]);
        }
    cv::parallel_for_(cv::Range(0, image.albedo.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* a = image.albedo.ptr<float>(y);
            const float* e = hasEmission ? image.emission.ptr<float>(y) : nullptr;
            const float* d = image.depth.ptr<float>(y);
            float* o = out.ptr<float>(y);
            if (!hasLed) {
                ambientRow(a, e, ma, me, o, image.albedo.cols);
                continue;
            }
            for (int x = 0; x < image.albedo.cols; ++x) {
                const float a0 = a[3 * x], a1 = a[3 * x + 1], a2 = a[3 * x + 2];
                float f = 0;
                if (hasLed) {
                    float dd = std::max(0.1f, d[x]);
                    f = 1.0f / (dd * dd);
                }
                for (int r = 0; r < 3; ++r) {
                    float v = ma[r * 3] * a0 + ma[r * 3 + 1] * a1 + ma[r * 3 + 2] * a2;
                    if (hasLed) v += f * (ml[r * 3] * a0 + ml[r * 3 + 1] * a1 + ml[r * 3 + 2] * a2);
                    if (e)
                        v += me[r * 3] * e[3 * x] + me[r * 3 + 1] * e[3 * x + 1] +
                             me[r * 3 + 2] * e[3 * x + 2];
                    o[3 * x + r] = v;
                }
            }
        }
    });
}

void defocus(const cv::Mat& raw, const cv::Mat& depth, const Optics& optics, int fullWidth,
             float lensPosition, double zoom, cv::Mat& out, cv::Range rows) {
    const float fd = focusDiopters(optics, lensPosition);
    if (rows == cv::Range::all()) rows = cv::Range(0, raw.rows);
    // The levels of the rows made; the highest level is that of every row,
    // as the blurs reach across them all.
    cv::Mat levels(rows.size(), depth.cols, CV_32F);
    float maxLevel = 0;
    // Where each row's pixels of each whole level lie (the last bin holds
    // those at 13 or more), first and end column, and which levels any pixel
    // has: the levels the mixing below needs, and the columns it visits,
    // follow from them.
    constexpr int bins = 14;
    struct Span {
        int from, to;
    };
    std::vector<std::array<Span, bins>> spans(std::size_t(rows.size()));
    std::array<bool, bins> atLevel{};
    for (int y = 0; y < depth.rows; ++y) {
        const float* d = depth.ptr<float>(y);
        const bool made = y >= rows.start && y < rows.end;
        if (!made) {
            float lastDepth = std::numeric_limits<float>::quiet_NaN();
            for (int x = 0; x < depth.cols; ++x)
                if (!(d[x] == lastDepth)) {
                    lastDepth = d[x];
                    maxLevel = std::max(maxLevel, levelOf(defocusSigma(optics, fullWidth, d[x], fd, zoom)));
                }
            continue;
        }
        float* l = levels.ptr<float>(y - rows.start);
        auto& rowSpans = spans[std::size_t(y - rows.start)];
        rowSpans.fill(Span{depth.cols, 0});
        auto close = [&](int bin, int from, int to) {
            if (bin < 0 || to <= from) return;
            rowSpans[std::size_t(bin)].from = std::min(rowSpans[std::size_t(bin)].from, from);
            rowSpans[std::size_t(bin)].to = std::max(rowSpans[std::size_t(bin)].to, to);
            atLevel[std::size_t(bin)] = true;
        };
        // Runs of one depth (the wall along a row, the chart) have one level.
        float lastDepth = std::numeric_limits<float>::quiet_NaN(), lastLevel = 0;
        int runBin = -1, runFrom = 0;
        for (int x = 0; x < depth.cols; ++x) {
            if (!(d[x] == lastDepth)) {
                lastDepth = d[x];
                lastLevel = levelOf(defocusSigma(optics, fullWidth, d[x], fd, zoom));
                maxLevel = std::max(maxLevel, lastLevel);
                const int bin = std::clamp(int(lastLevel), 0, bins - 1);
                if (bin != runBin) {
                    close(runBin, runFrom, x);
                    runBin = bin;
                    runFrom = x;
                }
            }
            l[x] = lastLevel;
        }
        close(runBin, runFrom, depth.cols);
    }
    int top = std::min(12, int(std::ceil(maxLevel)));
    if (top == 0) {
        raw.rowRange(rows).copyTo(out);
        return;
    }
    // The levels the rows made have pixels at, and the ones above those: a
    // level none of them mixes is not blurred at all.
    std::vector<bool> used(top + 1, false);
    for (int j = 0; j < int(atLevel.size()); ++j) {
        if (!atLevel[std::size_t(j)]) continue;
        const int i = std::min(top, j);
        used[i] = true;
        if (i + 1 <= top) used[i + 1] = true;
    }
    // Each pixel mixes two neighbouring levels, a * (1 - t) + b * t. The
    // levels are made one at a time, lowest first: a level adds its share to
    // the pixels below it and lays down the first share of its own, so only
    // one blurred copy of the picture is held at a time (a full-size photo's
    // strips would otherwise hold up to thirteen each).
    out.create(rows.size(), raw.cols, CV_32FC3);
    for (int level = 0; level <= top; ++level) {
        if (!used[level]) continue;
        const cv::Mat blurred = level == 0 ? raw.rowRange(rows) : blurLevel(raw, sigmaOfLevel(level), rows);
        cv::parallel_for_(cv::Range(0, rows.size()), [&](const cv::Range& band) {
            for (int y = band.start; y < band.end; ++y) {
                // Only the pixels at this level and at the one below mix it:
                // the columns between the first and the last of them.
                const auto& rowSpans = spans[std::size_t(y)];
                int from = raw.cols, to = 0;
                const int lastBin = level < top ? level : bins - 1;
                for (int bin = std::max(0, level - 1); bin <= lastBin; ++bin) {
                    from = std::min(from, rowSpans[std::size_t(bin)].from);
                    to = std::max(to, rowSpans[std::size_t(bin)].to);
                }
                if (to <= from) continue;
                mixLevel(levels.ptr<float>(y) + from, blurred.ptr<float>(y) + 3 * from,
                         out.ptr<float>(y) + 3 * from, to - from, level, top);
            }
        });
    }
}

// ---------------------------------------------------------------------------

SceneRenderer::SceneRenderer(int width, int height, Optics optics)
    : width_(width), height_(height), optics_(optics),
      cameraFromRGB_(color::cameraFromRGBMatrix(optics.response)) {}

void SceneRenderer::rebuildBase(const Scene& scene, int turns) {
    base_ = scene.render(width_, height_, optics_.fieldOfView, turns);
    sceneId_ = &scene;
    sceneRevision_ = scene.revision();
    turns_ = turns;
    litTorch_ = -1;
}

void SceneRenderer::rebuildLit(const Scene& scene, float torch) {
    lighting_ = lightingFor(scene, torch, 0);
    lightScene(base_, lighting_, cameraFromRGB_, lit_);
    litTorch_ = torch;
    zoom_ = -1;
}

void SceneRenderer::rebuildZoom(double zoom) {
    zoom_ = zoom;
    faces_.clear();
    if (zoom <= 1.0001) {
        // At 1x the zoomed images are the unzoomed ones, shared, not copied.
        zoomedLit_ = lit_;
        zoomedDepth_ = base_.depth;
        zoomedMatte_ = base_.matte;
        faces_ = base_.faces;
    } else {
        // A zoomed image still sharing the unzoomed one's pixels (left by 1x)
        // must get its own before the remap writes into it, or the scene
        // itself would be zoomed and every later zoom compound on it.
        for (auto [zoomed, source] : {std::pair{&zoomedLit_, &lit_}, std::pair{&zoomedDepth_, &base_.depth},
                                      std::pair{&zoomedMatte_, &base_.matte}})
            if (zoomed->datastart == source->datastart) zoomed->release();
        double w = width_ / zoom, h = height_ / zoom;
        // crop the centre and scale it up, as digital zoom does
        cv::Mat map(1, 1, CV_32FC2);
        cv::Mat mx(height_, width_, CV_32F), my(height_, width_, CV_32F);
        double x0 = (width_ - w) / 2, y0 = (height_ - h) / 2;
        for (int y = 0; y < height_; ++y) {
            float* px = mx.ptr<float>(y);
            float* py = my.ptr<float>(y);
            float sy = float(y0 + (y + 0.5) / zoom - 0.5);
            for (int x = 0; x < width_; ++x) {
                px[x] = float(x0 + (x + 0.5) / zoom - 0.5);
                py[x] = sy;
            }
        }
        cv::remap(lit_, zoomedLit_, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::remap(base_.depth, zoomedDepth_, mx, my, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
        cv::remap(base_.matte, zoomedMatte_, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        for (auto f : base_.faces) {
            Rect r{(f.bounds.x - 0.5) * zoom + 0.5, (f.bounds.y - 0.5) * zoom + 0.5, f.bounds.width * zoom,
                   f.bounds.height * zoom};
            double x1 = std::min(1.0, r.x + r.width), y1 = std::min(1.0, r.y + r.height);
            double xa = std::max(0.0, r.x), ya = std::max(0.0, r.y);
            if (x1 - xa > 0.5 * r.width && y1 - ya > 0.5 * r.height) {
                f.bounds = {xa, ya, x1 - xa, y1 - ya};
                faces_.push_back(f);
            }
        }
    }
    lens_ = -2;
    depthCache_.clear();
}

void SceneRenderer::rebuildDefocus(float lensPosition, double zoom) {
    defocus(zoomedLit_, zoomedDepth_, optics_, width_, lensPosition, zoom, defocused_);
    // Half floats halve the memory each frame reads; plenty for radiance.
    cv::Mat split[3];
    cv::split(defocused_, split);
    for (int c = 0; c < 3; ++c)
        split[c].convertTo(planes_[c], CV_16F);
    lens_ = lensPosition;
    ++generation_;
    cv::resize(defocused_, small_, cv::Size(96, 72), 0, 0, cv::INTER_AREA);
    cv::resize(zoomedDepth_, smallDepth_, cv::Size(96, 72), 0, 0, cv::INTER_NEAREST);
    // Average light and surface colour in camera space for the automatic white balance.
    double sum[3] = {0, 0, 0}, light[3] = {0, 0, 0};
    const double ledPower = lighting_.led[0] + lighting_.led[1] + lighting_.led[2];
    for (int y = 0; y < small_.rows; ++y)
        for (int x = 0; x < small_.cols; ++x) {
            auto v = small_.at<cv::Vec3f>(y, x);
            for (int c = 0; c < 3; ++c)
                sum[c] += v[c];
            double d = std::max(0.1, double(smallDepth_.at<float>(y, x)));
            double f = ledPower > 0 ? 1.0 / (d * d) : 0.0;
            color::Vec3 rgb{lighting_.ambient[0] + lighting_.led[0] * f,
                            lighting_.ambient[1] + lighting_.led[1] * f,
                            lighting_.ambient[2] + lighting_.led[2] * f};
            for (int c = 0; c < 3; ++c)
                light[c] += cameraFromRGB_[c][0] * rgb[0] + cameraFromRGB_[c][1] * rgb[1] +
                            cameraFromRGB_[c][2] * rgb[2];
        }
    double n = double(small_.rows * small_.cols);
    for (int c = 0; c < 3; ++c) {
        averageCamera_[c] = std::max(1e-6, sum[c] / n);
        averageLight_[c] = std::max(1e-6, light[c] / n);
    }
}

void SceneRenderer::prepare(const Scene& scene, const View& view) {
    if (sceneId_ != &scene || sceneRevision_ != scene.revision() || turns_ != view.turns ||
        base_.albedo.empty())
        rebuildBase(scene, view.turns);
    float torch = std::round(view.torchLevel * 100.0f) / 100.0f;
    if (litTorch_ != torch) rebuildLit(scene, torch);
    double zoom = std::round(view.zoom * 1000.0) / 1000.0;
    if (zoom_ != zoom) rebuildZoom(zoom);
    float lens = std::round(view.lensPosition * 1000.0f) / 1000.0f;
    if (lens_ != lens) rebuildDefocus(lens, zoom);
}

double SceneRenderer::meterLuminance(Point point, const ExposureParams& e) const {
    if (small_.empty()) return 0;
    const double px = std::clamp(point.x, 0.0, 1.0) * small_.cols,
                 py = std::clamp(point.y, 0.0, 1.0) * small_.rows;
    const double radius = 0.12 * small_.cols;
    double spot = 0, spotW = 0, all = 0, allW = 0;
    for (int y = 0; y < small_.rows; ++y)
        for (int x = 0; x < small_.cols; ++x) {
            auto v = small_.at<cv::Vec3f>(y, x);
            double b[3] = {std::min(double(v[0]), 1e6) * e.gains[0], v[1] * double(e.gains[1]),
                           v[2] * double(e.gains[2])};
            double R = e.ccm[0] * b[0] + e.ccm[1] * b[1] + e.ccm[2] * b[2];
            double G = e.ccm[3] * b[0] + e.ccm[4] * b[1] + e.ccm[5] * b[2];
            double B = e.ccm[6] * b[0] + e.ccm[7] * b[1] + e.ccm[8] * b[2];
            // Clipped highlights count as bright, not as the lamp's full power.
            double lum = std::min(0.2126 * R + 0.7152 * G + 0.0722 * B, 40.0);
            double dx = x + 0.5 - px, dy = y + 0.5 - py;
            double w = std::exp(-(dx * dx + dy * dy) / (2 * radius * radius));
            spot += w * lum;
            spotW += w;
            double cx = (x + 0.5) / small_.cols - 0.5, cy = (y + 0.5) / small_.rows - 0.5;
            double cw = 1.0 - 1.2 * (cx * cx + cy * cy);
            all += cw * lum;
            allW += cw;
        }
    return 0.7 * spot / spotW + 0.3 * all / allW;
}

float SceneRenderer::depthAt(Point point) const {
    if (zoomedDepth_.empty()) return 1;
    int cx = std::clamp(int(point.x * zoomedDepth_.cols), 0, zoomedDepth_.cols - 1);
    int cy = std::clamp(int(point.y * zoomedDepth_.rows), 0, zoomedDepth_.rows - 1);
    int r = std::max(2, zoomedDepth_.cols / 100);
    std::vector<float> v;
    for (int y = std::max(0, cy - r); y <= std::min(zoomedDepth_.rows - 1, cy + r); y += std::max(1, r / 2))
        for (int x = std::max(0, cx - r); x <= std::min(zoomedDepth_.cols - 1, cx + r);
             x += std::max(1, r / 2))
            v.push_back(zoomedDepth_.at<float>(y, x));
    std::sort(v.begin(), v.end());
    return v[v.size() / 3];
}

void SceneRenderer::encodeYCbCr(media::PixelBuffer& out, const ExposureParams& e, bool videoRange) const {
    const int W = width_, H = height_;
    std::uint8_t* yPlane = static_cast<std::uint8_t*>(out.baseAddressOfPlane(0));
    std::uint8_t* cPlane = static_cast<std::uint8_t*>(out.baseAddressOfPlane(1));
    if (!yPlane || !cPlane || out.width() != W || out.height() != H || planes_[0].empty()) return;
    const std::size_t yStride = out.bytesPerRowOfPlane(0), cStride = out.bytesPerRowOfPlane(1);
    const float yScale = videoRange ? 219.0f : 255.0f, yOffset = videoRange ? 16.5f : 0.5f;
    const float cScale = videoRange ? 224.0f / 255.0f : 1.0f;
    // On the calling thread: a video frame comes 30 times a second, and
    // OpenCV's workers spin for a while after each job, which costs more than
    // spreading the frame's own work saves. The scratch rows are kept, so a
    // warm frame allocates nothing.
#if VT_FRAME_PAIR_LOOP
    if (hasVectorFrameLoop() && vectorFrameLoop.load(std::memory_order_relaxed)) {
        // The noise factors stay while the exposure does, frame after frame.
        const float key[6] = {e.scale, e.gains[0], e.gains[1], e.gains[2], e.noiseSlope, e.noiseFloor};
        constexpr std::size_t rowFloats = sizeof(NoiseFactors) / sizeof(float);
        if (noiseRows_.empty() || std::memcmp(key, noiseKey_, sizeof key) != 0) {
            noiseRows_.resize(rowFloats * kNoiseSize);
            noiseRowsReady_.assign(kNoiseSize, 0);
            std::memcpy(noiseKey_, key, sizeof key);
        }
        encodeYCbCrPairs(planes_, W, H, e, yScale, yOffset, cScale,
                         reinterpret_cast<NoiseFactors*>(noiseRows_.data()), noiseRowsReady_.data(), yPlane,
                         yStride, cPlane, cStride);
        return;
    }
#endif
    const std::uint32_t frameHash = mix32(e.seed);
    if (scratch_.size() < std::size_t(W) * 6) scratch_.resize(std::size_t(W) * 6);
    // Column sums of the balanced values over the row pair, then one input row.
    float* sums[3];
    float* in[3];
    for (int c = 0; c < 3; ++c) {
        sums[c] = scratch_.data() + std::size_t(W) * c;
        in[c] = scratch_.data() + std::size_t(W) * (3 + c);
    }
    for (int pair = 0; pair < H / 2; ++pair) {
        const int y = pair * 2;
        for (int k = 0; k < 2; ++k) {
            const int row = y + k;
            for (int c = 0; c < 3; ++c)
                media::halfToFloatRow(planes_[c].ptr<std::uint16_t>(row), in[c], std::size_t(W));
            // The second row adds onto the first: column sums for the chroma blocks.
            exposeLumaRow(in[0], in[1], in[2], W, e, rowNoiseHash(frameHash, row), k == 1, yScale, yOffset,
                          sums[0], sums[1], sums[2], yPlane + std::size_t(row) * yStride);
        }
        blockChromaRun(sums[0], sums[1], sums[2], W / 2, e, cScale, cPlane + std::size_t(pair) * cStride);
    }
}

void SceneRenderer::encodeBGRA(media::PixelBuffer& out, const ExposureParams& e) const {
    const int W = width_, H = height_;
    auto* base = static_cast<std::uint8_t*>(out.baseAddress());
    if (!base || out.width() != W || out.height() != H || planes_[0].empty()) return;
    if (scratch_.size() < std::size_t(W) * 9) scratch_.resize(std::size_t(W) * 9);
    float* r = scratch_.data();
    float* g = r + W;
    float* b = g + W;
    float* in[3] = {b + W, b + 2 * W, b + 3 * W};
    const std::uint32_t frameHash = mix32(e.seed);
    for (int y = 0; y < H; ++y) {
        for (int c = 0; c < 3; ++c)
            media::halfToFloatRow(planes_[c].ptr<std::uint16_t>(y), in[c], std::size_t(W));
        exposeRowPlanar<float>(in[0], in[1], in[2], W, e, rowNoiseHash(frameHash, y), r, g, b);
        bgraRun(r, g, b, W, base + std::size_t(y) * out.bytesPerRow());
    }
}

void SceneRenderer::encodeDepth(media::PixelBuffer& out, bool filtered) const {
    void* base = out.baseAddress();
    if (!base || zoomedDepth_.empty()) return;
    const std::uint64_t key = (std::uint64_t(out.width()) << 40) ^ (std::uint64_t(out.height()) << 20) ^
                              (std::uint64_t(out.pixelFormat()) * 31) ^ (filtered ? 1 : 0) ^
                              (generation_ << 50);
    const cv::Mat* map = nullptr;
    for (auto& [k, m] : depthCache_)
        if (k == key) map = &m;
    if (!map) {
        cv::Mat d;
        cv::resize(zoomedDepth_, d, cv::Size(out.width(), out.height()), 0, 0, cv::INTER_AREA);
        if (filtered) {
            cv::GaussianBlur(d, d, cv::Size(0, 0), 0.8);
        } else {
            // Raw depth: holes (no value) along depth edges and a little noise.
            cv::Mat edges, dx, dy;
            cv::Sobel(d, dx, CV_32F, 1, 0);
            cv::Sobel(d, dy, CV_32F, 0, 1);
            cv::magnitude(dx, dy, edges);
            std::mt19937 rng(7);
            std::normal_distribution<float> n(0, 0.01f);
            for (int y = 0; y < d.rows; ++y)
                for (int x = 0; x < d.cols; ++x) {
                    float& v = d.at<float>(y, x);
                    if (edges.at<float>(y, x) > 1.0f)
                        v = std::numeric_limits<float>::quiet_NaN();
                    else
                        v *= 1.0f + n(rng);
                }
        }
        const bool disparity = media::isDisparity(out.pixelFormat());
        if (disparity) d = 1.0 / d; // NaN stays NaN
        // Kept in the buffer's own sample type, so a steady frame only copies rows.
        if (media::isHalfFloat(out.pixelFormat())) {
            cv::Mat h(d.size(), CV_16U);
            for (int y = 0; y < d.rows; ++y) {
                const float* s = d.ptr<float>(y);
                auto* o = h.ptr<std::uint16_t>(y);
                for (int x = 0; x < d.cols; ++x)
                    o[x] = media::floatToHalf(s[x]);
            }
            d = h;
        }
        if (depthCache_.size() > 6) depthCache_.clear();
        depthCache_.emplace_back(key, d);
        map = &depthCache_.back().second;
    }
    const std::size_t rowBytes = std::size_t(out.width()) * map->elemSize();
    for (int y = 0; y < out.height(); ++y)
        std::memcpy(static_cast<std::uint8_t*>(base) + std::size_t(y) * out.bytesPerRow(), map->ptr(y),
                    rowBytes);
}

void SceneRenderer::encodeMatte(media::PixelBuffer& out) const {
    void* base = out.baseAddress();
    if (!base || zoomedMatte_.empty()) return;
    cv::Mat m;
    cv::resize(zoomedMatte_, m, cv::Size(out.width(), out.height()), 0, 0, cv::INTER_AREA);
    for (int y = 0; y < out.height(); ++y)
        std::memcpy(static_cast<std::uint8_t*>(base) + std::size_t(y) * out.bytesPerRow(), m.ptr(y),
                    out.width());
}

// ---------------------------------------------------------------------------

namespace {

// A photo's strips run in arenas of their own rather than through
// cv::parallel_for_: OpenCV's guard against nested loops is one flag for the
// whole process, so a photo that started while a viewfinder pass was running
// would be rendered on its calling thread alone, many times slower. The
// arenas also rank above the viewfinder's work, which gets the pool's threads
// only when the photo leaves some idle.
//
// While `crowded` answers true, half of the threads stay out: each
// strip holds tens of megabytes of working images. The strips left when it
// turns false go to every thread.
void forEachPhotoStrip(int strips, const std::function<bool()>& crowded,
                       const std::function<void(const cv::Range&)>& body) {
#if defined(__SANITIZE_THREAD__)
    // The sanitizer cannot see the pool's hand-overs (see gpu/Parallel.cpp).
    (void)crowded;
    body(cv::Range(0, strips));
#else
    const int threads = std::max(1, cv::getNumThreads());
    static tbb::task_arena* const all = new tbb::task_arena(threads, 1, tbb::task_arena::priority::high);
    static tbb::task_arena* const fewer =
        new tbb::task_arena(std::max(1, threads / 2), 1, tbb::task_arena::priority::high);
    std::atomic<int> next{0};
    if (crowded && crowded()) {
        fewer->execute([&] {
            tbb::parallel_for(0, fewer->max_concurrency(), [&](int) {
                while (crowded()) {
                    const int s = next.fetch_add(1);
                    if (s >= strips) return;
                    body(cv::Range(s, s + 1));
                }
            });
        });
    }
    const int first = std::min(next.load(), strips);
    if (first == strips) return;
    all->execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int>(first, strips, 1),
            [&](const tbb::blocked_range<int>& r) { body(cv::Range(r.begin(), r.end())); },
            tbb::simple_partitioner());
    });
#endif
}

} // namespace

void renderPhotoStrips(const Scene& scene, const Optics& optics, int width, int height, double zoom,
                       float lensPosition, const Lighting& light, const ExposureParams& processed,
                       const ExposureParams& rawExposure, const PhotoTargets& t, int turns) {
    const color::Mat3 camera = color::cameraFromRGBMatrix(optics.response);
    const double fov = 2.0 * std::atan(std::tan(optics.fieldOfView * 3.14159265358979323846 / 360.0) / zoom) *
                       180.0 / 3.14159265358979323846;
    const float fd = focusDiopters(optics, lensPosition);
    // The strongest blur in view decides the strip margin.
    float maxSigma = 0;
    for (float d : {0.3f, 0.45f, 1.2f, 2.5f, 5.0f, 20.0f})
        maxSigma = std::max(maxSigma, defocusSigma(optics, width, d, fd, zoom));
    const int margin = std::min(height, int(std::ceil(maxSigma * 3.5f)) + 4);
    const int strip = std::min(height, 128); // a multiple of the depth (4) and matte (2) reductions
    const int strips = (height + strip - 1) / strip;
    const auto& tex = noiseTexture();
    const std::size_t texPlane = std::size_t(kNoiseSize) * kNoiseSize;
    forEachPhotoStrip(strips, t.crowded, [&](const cv::Range& range) {
        const PhotoRenderHold hold;
        std::vector<float> row(std::size_t(width) * 6);
        float* oR = row.data();
        float* oG = oR + width;
        float* oB = oG + width;
        // The defocused row in planes: a row at a time, not the strip at once.
        float* pr = oB + width;
        float* pg = pr + width;
        float* pb = pg + width;
        // Working images are reused from strip to strip.
        SceneImage img;
        cv::Mat lit, sharp, small;
        for (int s = range.start; s < range.end; ++s) {
            const int y0 = s * strip, y1 = std::min(height, y0 + strip);
            const int r0 = y0 - margin, r1 = y1 + margin;
            scene.renderInto(width, height, fov, r0, r1, img, turns);
            lightScene(img, light, camera, lit);
            // Every thread works on a strip of its own at once: what a strip
            // no longer needs goes at once, which bounds a full-size photo's
            // peak (the reflectance and light once lit, the lit picture once
            // defocused).
            img.albedo.release();
            img.emission.release();
            defocus(lit, img.depth, optics, width, lensPosition, zoom, sharp, cv::Range(y0 - r0, y1 - r0));
            lit.release();
            for (int y = y0; y < y1; ++y) {
                const float* px = sharp.ptr<float>(y - y0);
                for (int x = 0; x < width; ++x) {
                    pr[x] = px[3 * x];
                    pg[x] = px[3 * x + 1];
                    pb[x] = px[3 * x + 2];
                }
                const std::uint32_t h = rowNoiseHash(mix32(processed.seed), y);
                if (t.bgra) {
                    exposeRowPlanar(pr, pg, pb, width, processed, h, oR, oG, oB);
                    bgraRun(oR, oG, oB, width,
                            static_cast<std::uint8_t*>(t.bgra->baseAddress()) +
                                std::size_t(y) * t.bgra->bytesPerRow());
                }
                if (t.bayer || t.linear) {
                    // Sensor values before white balance: exposure, noise, clip.
                    const float* noiseRow =
                        tex.data() + std::size_t((h >> 8) & (kNoiseSize - 1)) * kNoiseSize;
                    const int shift = int(h & (kNoiseSize - 1));
                    const float k = rawExposure.scale;
                    auto* bayer = t.bayer ? reinterpret_cast<std::uint16_t*>(
                                                static_cast<std::uint8_t*>(t.bayer->baseAddress()) +
                                                std::size_t(y) * t.bayer->bytesPerRow())
                                          : nullptr;
                    auto* linear = t.linear ? reinterpret_cast<std::uint16_t*>(
                                                  static_cast<std::uint8_t*>(t.linear->baseAddress()) +
                                                  std::size_t(y) * t.linear->bytesPerRow())
                                            : nullptr;
                    const float range = float(t.whiteLevel - t.blackLevel);
                    const float* src[3] = {pr, pg, pb};
                    for (int x = 0; x < width; ++x) {
                        const int ni = (x + shift) & (kNoiseSize - 1);
                        float v[3];
                        for (int c = 0; c < 3; ++c) {
                            float sv = src[c][x] * k;
                            sv += noiseRow[c * texPlane + ni] *
                                  (rawExposure.noiseFloor + rawExposure.noiseSlope * sv);
                            v[c] = std::min(std::max(sv, 0.0f), 1.0f);
                        }
                        if (bayer) {
                            int c = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
                            bayer[x] = std::uint16_t(t.blackLevel + std::lround(v[c] * range));
                        }
                        if (linear) {
                            linear[4 * x] = std::uint16_t(std::lround(v[0] * 65535.0f));
                            linear[4 * x + 1] = std::uint16_t(std::lround(v[1] * 65535.0f));
                            linear[4 * x + 2] = std::uint16_t(std::lround(v[2] * 65535.0f));
                            linear[4 * x + 3] = 65535;
                        }
                    }
                }
            }
            // Depth and matte come out smaller than the photo, strip by strip.
            if (t.depth && !t.depth->empty()) {
                const int f = std::max(1, height / t.depth->rows);
                cv::resize(img.depth.rowRange(y0 - r0, y1 - r0), small,
                           cv::Size(t.depth->cols, std::max(1, (y1 - y0) / f)), 0, 0, cv::INTER_AREA);
                const int rows = std::min(small.rows, t.depth->rows - y0 / f);
                if (rows > 0) small.rowRange(0, rows).copyTo(t.depth->rowRange(y0 / f, y0 / f + rows));
            }
            if (t.matte && !t.matte->empty()) {
                const int f = std::max(1, height / t.matte->rows);
                cv::resize(img.matte.rowRange(y0 - r0, y1 - r0), small,
                           cv::Size(t.matte->cols, std::max(1, (y1 - y0) / f)), 0, 0, cv::INTER_AREA);
                const int rows = std::min(small.rows, t.matte->rows - y0 / f);
                if (rows > 0) small.rowRange(0, rows).copyTo(t.matte->rowRange(y0 / f, y0 / f + rows));
            }
        }
    });
}

} // namespace capture
