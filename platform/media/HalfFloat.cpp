/*
 * Converts by moving sign, exponent and mantissa between the 1-5-10 bit layout of a half and the
 * 1-8-23 layout of a float. The single-value functions work on any processor; the row function
 * uses vectors of eight where it can and falls back to them for the rest. The plane functions walk
 * rows by byte stride, and going to half they convert one value at a time.
 */
#include "platform/media/HalfFloat.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace media {

std::uint16_t floatToHalf(float value) {
    std::uint32_t f;
    std::memcpy(&f, &value, 4);
    std::uint32_t sign = (f >> 16) & 0x8000u;
    std::uint32_t exp = (f >> 23) & 0xffu;
    std::uint32_t mant = f & 0x7fffffu;
    // Infinity keeps an empty mantissa. A NaN gets bit 0x200 set, or one whose top ten mantissa
    // bits are zero would turn into infinity.
    if (exp == 0xff) return std::uint16_t(sign | 0x7c00u | (mant ? 0x200u | (mant >> 13) : 0u));
    // Moves the exponent from bias 127 to bias 15: 1.0 has 127, so e = 15 and the result is
    // 0x3c00.
    int e = int(exp) - 127 + 15;
    if (e >= 31) return std::uint16_t(sign | 0x7c00u);
    if (e <= 0) {
        // Below 2^-25, rounding cannot reach the smallest half, 2^-24, so only the sign is left.
        if (e < -10) return std::uint16_t(sign);
        // Subnormal halves have no implied leading bit, so it is made explicit and shifted down
        // with the rest. For 2^-24, e = -9 and shift = 23, which gives 1.
        mant |= 0x800000u;
        int shift = 14 - e;
        std::uint32_t half = mant >> shift;
        std::uint32_t rem = mant & ((1u << shift) - 1);
        std::uint32_t halfway = 1u << (shift - 1);
        // A tie goes to the even neighbour: 2^-25 lies midway between 0 and 1 and becomes 0.
        if (rem > halfway || (rem == halfway && (half & 1u))) ++half;
        return std::uint16_t(sign | half);
    }
    std::uint32_t half = sign | (std::uint32_t(e) << 10) | (mant >> 13);
    // The 13 bits dropped decide the rounding. 65520 is a tie above the odd 0x7bff, so it goes up
    // to 0x7c00, infinity.
    std::uint32_t rem = mant & 0x1fffu;
    if (rem > 0x1000u || (rem == 0x1000u && (half & 1u))) ++half; // may carry into the exponent: correct
    return std::uint16_t(half);
}

float halfToFloat(std::uint16_t h) {
    std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    std::uint32_t exp = (h >> 10) & 0x1fu;
    std::uint32_t mant = h & 0x3ffu;
    std::uint32_t f;
    if (exp == 0) {
        if (mant == 0) {
            f = sign;
        } else {
            // Shifts until the leading bit reaches the implied position. A mantissa of 1 takes ten
            // shifts, so e = 9 and the exponent is 103, meaning 2^-24.
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while (!(mant & 0x400u));
            f = sign | (std::uint32_t(127 - 15 - e) << 23) | ((mant & 0x3ffu) << 13);
        }
    } else if (exp == 31) {
        f = sign | 0x7f800000u | (mant << 13);
    } else {
        f = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float out;
    std::memcpy(&out, &f, 4);
    return out;
}

#if defined(__x86_64__)
namespace {
// Built for AVX and F16C whatever the build's own flags, so call it only after the processor check
// in halfToFloatRow(). For n = 11 it converts one vector and three single values.
__attribute__((target("avx,f16c"))) void halfToFloatF16C(const std::uint16_t* half, float* out,
                                                         std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i,
                         _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(half + i))));
    for (; i < n; ++i)
        out[i] = halfToFloat(half[i]);
}
} // namespace
#endif

void halfToFloatRow(const std::uint16_t* half, float* out, std::size_t n) {
#if defined(__x86_64__)
    // Tested on the first call only; later calls reuse the answer.
    static const bool f16c = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
    if (f16c) {
        halfToFloatF16C(half, out, n);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        out[i] = halfToFloat(half[i]);
}

void convertPlanar16FToPlanarF(const void* source, std::size_t sourceRowBytes, void* destination,
                               std::size_t destinationRowBytes, std::size_t width, std::size_t height) {
    for (std::size_t y = 0; y < height; ++y) {
        auto* s = reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(source) +
                                                         y * sourceRowBytes);
        auto* d = reinterpret_cast<float*>(static_cast<std::uint8_t*>(destination) + y * destinationRowBytes);
        halfToFloatRow(s, d, width);
    }
}

void convertPlanarFToPlanar16F(const void* source, std::size_t sourceRowBytes, void* destination,
                               std::size_t destinationRowBytes, std::size_t width, std::size_t height) {
    for (std::size_t y = 0; y < height; ++y) {
        auto* s =
            reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(source) + y * sourceRowBytes);
        auto* d = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(destination) +
                                                   y * destinationRowBytes);
        for (std::size_t x = 0; x < width; ++x)
            d[x] = floatToHalf(s[x]);
    }
}

} // namespace media
