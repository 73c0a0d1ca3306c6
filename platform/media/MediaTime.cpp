/*
 * Adds and compares times as ticks over a timescale, in integers wherever the scales allow. A sum
 * moves both operands to a common scale, while a comparison multiplies crosswise and needs none.
 * Invalid operands are turned away before any arithmetic.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <numeric>

namespace media {

MediaTime MediaTime::makeWithSeconds(double seconds, std::int32_t preferredTimescale) {
    if (!std::isfinite(seconds) || preferredTimescale <= 0) return invalid();
    double v = std::round(seconds * double(preferredTimescale));
    // Keeps the cast below the 64-bit limit of about 9.22e18.
    if (std::fabs(v) > 9.2e18) return invalid();
    return MediaTime(std::int64_t(v), preferredTimescale);
}

namespace {
// a/b compared through 128-bit products so large timescales stay exact.
__int128 scaled(const MediaTime& t, std::int64_t scale) {
    return __int128(t.value) * scale;
}
} // namespace

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    if (a.timescale == b.timescale) return MediaTime(a.value + b.value, a.timescale);
    std::int64_t l = std::lcm(std::int64_t(a.timescale), std::int64_t(b.timescale));
    // The common scale must fit in 32 bits: 1/600 + 1/1000 becomes 5 + 3 = 8 over 3000. Otherwise
    // the sum goes through doubles and is rounded at the finer of the two scales.
    if (l > 0x7fffffff) {
        std::int32_t ts = std::max(a.timescale, b.timescale);
        return MediaTime::makeWithSeconds(a.seconds() + b.seconds(), ts);
    }
    return MediaTime(a.value * (l / a.timescale) + b.value * (l / b.timescale), std::int32_t(l));
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) {
    if (!b.isValid()) return MediaTime::invalid();
    MediaTime negated(-b.value, b.timescale);
    return a + negated;
}

bool operator==(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
    // 3/600 equals 5/1000, as 3 × 1000 and 5 × 600 are both 3000.
    return scaled(a, b.timescale) == scaled(b, a.timescale);
}

bool operator<(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return false;
    return scaled(a, b.timescale) < scaled(b, a.timescale);
}

} // namespace media
