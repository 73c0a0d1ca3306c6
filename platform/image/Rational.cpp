/*
 * Turns a real number into a fraction by walking its continued fraction until the match is close
 * or a term would pass 32 bits. NaN and infinities give 0/1.
 */
#include "platform/image/Rational.h"

#include <cmath>

namespace image {

std::pair<std::int64_t, std::int64_t> toRational(double value, bool isSigned) {
    if (!std::isfinite(value)) return {0, 1};
    const bool negative = value < 0;
    if (negative && !isSigned) return {0, 1};
    const double maxTerm = isSigned ? 2147483647.0 : 4294967295.0;
    double x = std::fabs(value);
    // Too large values are clamped: -3e9 becomes -2147483647/1.
    if (x >= maxTerm) return {static_cast<std::int64_t>(negative ? -maxTerm : maxTerm), 1};
    // Continued fraction convergents until the terms would overflow or the
    // value is matched closely.
    std::int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    double rest = x;
    // For 2.5 the first round gives 2/1, the second 5/2, which matches and ends the loop.
    for (int i = 0; i < 40; ++i) {
        const double a = std::floor(rest);
        const double h2 = a * double(h1) + double(h0), k2 = a * double(k1) + double(k0);
        // Leaving before the assignments keeps the last fraction that still fits.
        if (h2 > maxTerm || k2 > maxTerm) break;
        h0 = h1, h1 = static_cast<std::int64_t>(h2);
        k0 = k1, k1 = static_cast<std::int64_t>(k2);
        if (std::fabs(double(h1) / double(k1) - x) <= x * 1e-12) break;
        const double frac = rest - a;
        if (frac < 1e-15) break;
        rest = 1.0 / frac;
    }
    if (k1 == 0) return {0, 1};
    return {negative ? -h1 : h1, k1};
}

} // namespace image
