/*
 * Converts slider positions, table indices and measured values into one another without leaving
 * the valid range. Positions count from 0 within an IndexRange, while indices count from the start
 * of the whole table.
 */
#include "core/ManualValueRules.h"

#include "core/Constants.h"

#include <cmath>
#include <limits>

namespace ManualRules {

namespace {
// The open interval of doubles whose whole part fits an int.
bool fitsInt(double wholePart) {
    return wholePart >= static_cast<double>(std::numeric_limits<int>::min()) &&
           wholePart <= static_cast<double>(std::numeric_limits<int>::max());
}
} // namespace

// Cuts toward zero, so -0.7 gives 0. The range test precedes the cast because casting an oversized
// double to int is undefined.
std::optional<int> truncateToInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    if (!fitsInt(whole)) return std::nullopt;
    return static_cast<int>(whole);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
std::optional<int> roundToInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::round(value);
    if (!fitsInt(whole)) return std::nullopt;
    return static_cast<int>(whole);
}

// An empty range gives 0. With a count of 5, position 9 becomes 4.
int limitPosition(std::int64_t position, IndexRange range) {
    if (range.count <= 0 || position <= 0) return 0;
    if (position > range.count - 1) return range.count - 1;
    return static_cast<int>(position);
}

// With min 10 and count 5, position 9 gives index 14.
int tableIndex(std::int64_t position, IndexRange range) {
    return range.min + limitPosition(position, range);
}

int positionForIndex(std::int64_t index, IndexRange range) {
    return limitPosition(index - range.min, range);
}

// The strict comparison lets the earlier entry win a tie. An empty table also gives 0, so callers
// must not index one with the result.
std::size_t nearestIndex(std::span<const int> table, std::int64_t target) {
    std::size_t best = 0;
    std::int64_t bestDifference = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::int64_t d = table[i] > target ? table[i] - target : target - table[i];
        if (d < bestDifference) {
            bestDifference = d;
            best = i;
        }
    }
    return best;
}

// A target that is not a number fails each comparison and gives 0.
std::size_t nearestIndex(std::span<const double> table, double target) {
    std::size_t best = 0;
    double bestDifference = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double d = std::fabs(table[i] - target);
        if (d < bestDifference) {
            bestDifference = d;
            best = i;
        }
    }
    return best;
}

std::size_t nearestIsoIndex(std::int64_t iso) {
    return nearestIndex(Constants::Manual::isoValues, iso);
}

std::size_t nearestShutterIndex(double denominator) {
    return nearestIndex(Constants::Manual::shutterDenominators, denominator);
}

std::size_t nearestEvBiasIndex(std::int64_t tenths) {
    return nearestIndex(Constants::Manual::evBiasValues, tenths);
}

std::size_t nearestWhiteBalanceIndex(std::int64_t kelvin) {
    return nearestIndex(Constants::Manual::whiteBalanceValues, kelvin);
}

} // namespace ManualRules
