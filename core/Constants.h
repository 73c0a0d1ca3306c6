#pragma once
// The manual controls' value tables and the app's shared colours. Manual
// values are exchanged as indices into these tables; a device's capabilities
// are index ranges into them. All are compile-time constants.

#include "controls/options/ColorRGBA.h"

#include <array>

namespace Constants {

namespace Manual {

namespace detail {
template <int first, int step, std::size_t count> constexpr std::array<int, count> steppedRange() {
    std::array<int, count> values{};
    for (std::size_t i = 0; i < count; ++i)
        values[i] = first + step * static_cast<int>(i);
    return values;
}
} // namespace detail

/// ISO in third stops, ascending.
inline constexpr std::array<int, 28> isoValues = {12,   16,   20,   25,   32,   40,   50,   64,  80,  100,
                                                  125,  160,  200,  250,  320,  400,  500,  640, 800, 1000,
                                                  1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400};

/// Exposure time is 1/entry s; shortest first. The photographic third-stop
/// markings, not exact powers of two (60, 13 and 6 rather than 64, 12.5 and
/// 6.4).
inline constexpr std::array<double, 49> shutterDenominators = {
    64000, 51200, 40000, 32000, 25600, 20000, 16000, 12800, 10000, 8000, 6400, 5000, 4000,
    3200,  2500,  2000,  1600,  1250,  1000,  800,   640,   500,   400,  320,  250,  200,
    160,   125,   100,   80,    60,    50,    40,    30,    25,    20,   15,   13,   10,
    8,     6,     5,     4,     3,     2.5,   2,     1.6,   1.3,   1};

/// Exposure bias in tenths of a stop, -6.0 to +6.0.
inline constexpr std::array<int, 121> evBiasValues = detail::steppedRange<-60, 1, 121>();

/// Hundredths of the lens-position range 0 to 1.
inline constexpr std::array<int, 101> focusValues = detail::steppedRange<0, 1, 101>();

/// Kelvin, 2000 to 12000 in steps of 50.
inline constexpr std::array<int, 201> whiteBalanceValues = detail::steppedRange<2000, 50, 201>();

} // namespace Manual

namespace Color {

inline constexpr ColorRGBA accentRed = ColorRGBA::fromBytes(231, 76, 60);
inline constexpr ColorRGBA whiteHalf{1, 1, 1, 0.5};
inline constexpr ColorRGBA lightRed{1, 0.5, 0.5, 1};
inline constexpr ColorRGBA darkBackground{0.11, 0.11, 0.12, 1};
inline constexpr ColorRGBA highlightGray{0.5, 0.5, 0.5, 0.2};

} // namespace Color

} // namespace Constants
