#pragma once
// A rational media time: value / timescale seconds, with a validity flag.

#include <compare>
#include <cstdint>

namespace media {

struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0; ///< 0 for an invalid time
    bool isValidFlag = false;

    constexpr MediaTime() = default;
    constexpr MediaTime(std::int64_t v, std::int32_t scale)
        : value(v), timescale(scale), isValidFlag(scale > 0) {}

    static constexpr MediaTime invalid() { return MediaTime(); }
    static constexpr MediaTime zero() { return MediaTime(0, 1); }
    /// The nearest time to `seconds` at `preferredTimescale` (value rounded
    /// half away from zero). Non-finite seconds give an invalid time.
    static MediaTime makeWithSeconds(double seconds, std::int32_t preferredTimescale);

    bool isValid() const { return isValidFlag && timescale > 0; }
    /// Seconds as a double; 0 for an invalid time.
    double seconds() const { return isValid() ? double(value) / double(timescale) : 0.0; }

    /// Arithmetic and comparison by exact rational value; an invalid operand
    /// gives an invalid result (compares as unordered: equal only to invalid).
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b);
    friend bool operator<(const MediaTime& a, const MediaTime& b);
    friend bool operator>(const MediaTime& a, const MediaTime& b) { return b < a; }
    friend bool operator<=(const MediaTime& a, const MediaTime& b) { return !(b < a); }
    friend bool operator>=(const MediaTime& a, const MediaTime& b) { return !(a < b); }
};

} // namespace media
