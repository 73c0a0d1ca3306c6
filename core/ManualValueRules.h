#pragma once
// The rules every manual control shares: how a picker position becomes a
// value-table entry, how a device value is snapped to the nearest entry, and
// how floating-point values become whole numbers.
//
// Whole numbers: every cut or rounding of a float goes through truncateToInt
// or roundToInt, which refuse NaN, infinities and values beyond the int
// range instead of handing them to a plain cast (undefined behaviour).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

/// A stretch of a value table: entries min, min + 1, ..., min + count - 1.
struct IndexRange {
    int min = 0;
    int count = 0;
    bool operator==(const IndexRange&) const = default;
};

namespace ManualRules {

/// Cut toward zero (199.9 gives 199, -0.35 x 10 gives -3); nothing when the
/// value is not finite or its whole part does not fit an int.
std::optional<int> truncateToInt(double value);
/// The nearest whole number, halves away from zero; nothing as above.
std::optional<int> roundToInt(double value);

/// A picker position limited to 0 ... count - 1 (0 when the range is empty).
int limitPosition(std::int64_t position, IndexRange range);
/// The table index a picker position stands for: min + the limited position.
int tableIndex(std::int64_t position, IndexRange range);
/// The picker position of table index `index`: index - min, limited.
int positionForIndex(std::int64_t index, IndexRange range);

/// The index of the entry with the smallest absolute difference to `target`;
/// of equally near entries the lowest index wins. Whole-number differences
/// (no overflow for any int target).
std::size_t nearestIndex(std::span<const int> table, std::int64_t target);
/// The same in double precision; an infinite or NaN target gives index 0
/// (every difference is infinite or NaN, none is smaller than the first).
std::size_t nearestIndex(std::span<const double> table, double target);

/// Table shortcuts.
std::size_t nearestIsoIndex(std::int64_t iso);
std::size_t nearestShutterIndex(double denominator);
std::size_t nearestEvBiasIndex(std::int64_t tenths);
std::size_t nearestWhiteBalanceIndex(std::int64_t kelvin);

/// The larger of lo and value, then the smaller of that and hi (a NaN value
/// gives lo, then limited by hi).
template <class T> T clampValue(T value, T lo, T hi) {
    T v = lo < value ? value : lo;
    return hi < v ? hi : v;
}

} // namespace ManualRules
