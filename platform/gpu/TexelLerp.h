#pragma once
// Blends of packed BGRA8 texels, a * (256 - w) + b * w rounded down by 256,
// w from 0 to 256: one texel in two 32-bit lanes, or eight in an AVX2
// vector with 16-bit products; both give the same bytes.

#include "platform/gpu/VectorClones.h"

#include <cstdint>

#if GPU_HAS_AVX2
#include <immintrin.h>
#endif

namespace gpu {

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

#if GPU_HAS_AVX2
/// lerpTexel for eight texels, the weight (0 ... 256) in both 16-bit halves
/// of each lane: the sums of a lane's halves stay below 65536, so 16-bit
/// products give the same bytes.
GPU_AVX2 inline __m256i lerpTexelsByHalves(__m256i a, __m256i b, __m256i w16) {
    const __m256i iw16 = _mm256_sub_epi16(_mm256_set1_epi16(256), w16);
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i half = _mm256_set1_epi16(0x0080);
    const __m256i rb = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(a, low), iw16),
                                          _mm256_mullo_epi16(_mm256_and_si256(b, low), w16)),
                         half),
        8);
    const __m256i ag = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(a, 8), iw16),
                                                         _mm256_mullo_epi16(_mm256_srli_epi16(b, 8), w16)),
                                        half);
    return _mm256_or_si256(rb, _mm256_andnot_si256(low, ag));
}

/// Eight 32-bit words from `p`, unaligned.
GPU_AVX2 inline __m256i loadWords(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

/// Eight 32-bit weights (0 ... 256) into both 16-bit halves of their lanes.
GPU_AVX2 inline __m256i weightsByHalves(__m256i w) {
    return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}
#endif

} // namespace gpu
