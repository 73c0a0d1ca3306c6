/*
 * Pins down the numeric rules in ManualRules: converting doubles to int, limiting positions to a
 * range, finding the nearest table entry and clamping. The cases concentrate on edges, such as
 * ties, empty ranges, NaN, infinity and values just past the int limits. Nearest-entry lookups run
 * through one parameterized test that picks the function by table name, while the other rules are
 * checked by direct calls.
 */
#include "core/ManualValueRules.h"
#include "core/Constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ManualRules;

TEST(WholeNumbers, CutTowardZeroAndRefuseWhatNoIntHolds) {
    EXPECT_EQ(truncateToInt(199.9), 199);
    EXPECT_EQ(truncateToInt(-0.35 * 10), -3);
    EXPECT_EQ(truncateToInt(0.999 * 100), 99);
    EXPECT_EQ(truncateToInt(2147483647.0), 2147483647);
    // The range check applies to the cut value: -2147483648.9 loses its fraction and becomes the
    // lowest int, so it is accepted.
    EXPECT_EQ(truncateToInt(-2147483648.9), -2147483648);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 2147483648.0, -2147483649.0, 1e300}) {
        EXPECT_FALSE(truncateToInt(bad)) << bad;
        EXPECT_FALSE(roundToInt(bad)) << bad;
    }
}

TEST(WholeNumbers, RoundHalvesAwayFromZero) {
    EXPECT_EQ(roundToInt(2.5), 3);
    EXPECT_EQ(roundToInt(-2.5), -3);
    EXPECT_EQ(roundToInt(52.99999), 53);
    // 0.53 has no exact float form, so a scaled product may land slightly off 53; rounding absorbs
    // that, where cutting could give 52.
    EXPECT_EQ(roundToInt(0.53f * 100.0f), 53);
}

// The second number of a range is a count: {4, 21} allows positions 0 to 20, and index 13 sits at
// position 13 - 4 = 9. Index 0 lies before the start and is held at 0.
TEST(Positions, AreLimitedToTheRange) {
    const IndexRange range{4, 21};
    EXPECT_EQ(limitPosition(-5, range), 0);
    EXPECT_EQ(limitPosition(20, range), 20);
    EXPECT_EQ(limitPosition(21, range), 20);
    EXPECT_EQ(tableIndex(200, {0, 121}), 120);
    // An empty range has no last entry, yet the result must be 0 and not -1.
    EXPECT_EQ(tableIndex(7, {0, 0}), 0);
    EXPECT_EQ(positionForIndex(0, range), 0);
    EXPECT_EQ(positionForIndex(13, range), 9);
    EXPECT_EQ(limitPosition(std::numeric_limits<std::int64_t>::max(), range), 20);
}

struct NearestCase {
    const char* table;
    double target;
    std::size_t index;
};

class NearestEntry : public ::testing::TestWithParam<NearestCase> {};

// Shutter targets stay double because they include fractions, infinity and NaN, which have no
// int64 value. The final branch serves the "wb" cases.
TEST_P(NearestEntry, SmallestDifferenceLowerIndexWinsTies) {
    const auto& c = GetParam();
    const std::string table = c.table;
    std::size_t got = 0;
    if (table == "iso")
        got = nearestIsoIndex(static_cast<std::int64_t>(c.target));
    else if (table == "shutter")
        got = nearestShutterIndex(c.target);
    else if (table == "ev")
        got = nearestEvBiasIndex(static_cast<std::int64_t>(c.target));
    else
        got = nearestWhiteBalanceIndex(static_cast<std::int64_t>(c.target));
    EXPECT_EQ(got, c.index) << table << " " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, NearestEntry,
    ::testing::Values(
        // ISO: 0 snaps to 12; 18 lies between 16 and 20, the lower wins; 3072 is nearer 3200.
        NearestCase{"iso", 0, 0}, NearestCase{"iso", 18, 1}, NearestCase{"iso", 43, 5},
        NearestCase{"iso", 3072, 24}, NearestCase{"iso", 3500, 24}, NearestCase{"iso", 1e9, 27},
        NearestCase{"iso", -1e9, 0},
        // Shutter (fastest first): 3000 lies between 3200 and 2500, 3200 nearer; a tie takes the faster
        // speed.
        NearestCase{"shutter", 3000, 13}, NearestCase{"shutter", 120, 27}, NearestCase{"shutter", 2850, 13},
        NearestCase{"shutter", 1000, 18}, NearestCase{"shutter", 2.5, 44},
        NearestCase{"shutter", 1.0 / 0.3, 43},
        NearestCase{"shutter", std::numeric_limits<double>::infinity(), 0},
        NearestCase{"shutter", std::nan(""), 0},
        // Exposure bias in tenths.
        NearestCase{"ev", 0, 60}, NearestCase{"ev", -3, 57}, NearestCase{"ev", 70, 120},
        // White balance: 5025 is equally near 5000 and 5050.
        NearestCase{"wb", 5025, 60}, NearestCase{"wb", 5024, 60}, NearestCase{"wb", 5500, 70},
        NearestCase{"wb", 0, 0}, NearestCase{"wb", 20000, 200}));

// NaN compares false with both limits, so ordinary comparisons alone would let it through.
TEST(Clamp, TakesTheLimitsAndTurnsNaNIntoTheLowerOne) {
    EXPECT_EQ(clampValue(5.0, 1.0, 4.0), 4.0);
    EXPECT_EQ(clampValue(0.8f, 1.0f, 4.0f), 1.0f);
    EXPECT_EQ(clampValue(std::nanf(""), 1.0f, 4.0f), 1.0f);
}
