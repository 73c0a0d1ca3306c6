/*
 * Pins the manual camera tables and two colours to known values. For each table the tests check
 * the size and both ends, and then the order, spacing or position of certain entries. Positions
 * matter as well as contents, so an inserted or moved entry shows up here.
 */
#include "core/Constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

// Gives the zero-based position of the first equal entry, or -1 when there is none. The comparison
// is an exact ==, also for fractional entries such as 2.5.
template <class Table, class T> long indexOf(const Table& table, T value) {
    const auto found = std::find(table.begin(), table.end(), value);
    return found == table.end() ? -1 : std::distance(table.begin(), found);
}

} // namespace

using namespace Constants::Manual;

TEST(ConstantsTest, IsoTable) {
    EXPECT_EQ(isoValues.size(), 28u);
    EXPECT_EQ(isoValues.front(), 12);
    EXPECT_EQ(isoValues.back(), 6400);
    EXPECT_EQ(indexOf(isoValues, 100), 9);
    EXPECT_TRUE(std::is_sorted(isoValues.begin(), isoValues.end()));
}

TEST(ConstantsTest, ShutterTableRunsFromShortestToLongest) {
    EXPECT_EQ(shutterDenominators.size(), 49u);
    EXPECT_EQ(shutterDenominators.front(), 64000);
    EXPECT_EQ(shutterDenominators.back(), 1);
    EXPECT_EQ(indexOf(shutterDenominators, 1000.0), 18);
    EXPECT_EQ(indexOf(shutterDenominators, 2.5), 44);
    // Walking backwards and finding ascending order means the table descends. Equal neighbours
    // would still pass.
    EXPECT_TRUE(std::is_sorted(shutterDenominators.rbegin(), shutterDenominators.rend()));
    // Photographic markings, not powers of two.
    EXPECT_EQ(indexOf(shutterDenominators, 64.0), -1);
    EXPECT_NE(indexOf(shutterDenominators, 60.0), -1);
}

TEST(ConstantsTest, BiasFocusAndWhiteBalanceTables) {
    EXPECT_EQ(evBiasValues.size(), 121u);
    // With 121 entries the middle index is (121 - 1) / 2 = 60, so zero bias has equally many steps
    // on either side.
    EXPECT_EQ(evBiasValues[60], 0);
    EXPECT_EQ(evBiasValues.front(), -60);
    EXPECT_EQ(evBiasValues.back(), 60);

    EXPECT_EQ(focusValues.size(), 101u);
    EXPECT_EQ(focusValues.front(), 0);
    EXPECT_EQ(focusValues.back(), 100);

    EXPECT_EQ(whiteBalanceValues.size(), 201u);
    EXPECT_EQ(whiteBalanceValues[0], 2000);
    EXPECT_EQ(whiteBalanceValues[200], 12000);
    // The step is 50 from 2000, so 5500 sits at (5500 - 2000) / 50 = 70.
    EXPECT_EQ(indexOf(whiteBalanceValues, 5500), 70);
    for (std::size_t i = 1; i < whiteBalanceValues.size(); ++i)
        ASSERT_EQ(whiteBalanceValues[i] - whiteBalanceValues[i - 1], 50) << "at " << i;
}

TEST(ConstantsTest, AccentRed) {
    // The components are fractions of 255: 231 / 255 = 0.90588235, 76 / 255 = 0.29803922 and 60 /
    // 255 = 0.23529412. The tolerance absorbs the rounding to eight digits.
    EXPECT_NEAR(Constants::Color::accentRed.red, 0.90588235, 1e-7);
    EXPECT_NEAR(Constants::Color::accentRed.green, 0.29803922, 1e-7);
    EXPECT_NEAR(Constants::Color::accentRed.blue, 0.23529412, 1e-7);
    EXPECT_EQ(Constants::Color::accentRed.alpha, 1);
    EXPECT_EQ(Constants::Color::whiteHalf.alpha, 0.5);
}
