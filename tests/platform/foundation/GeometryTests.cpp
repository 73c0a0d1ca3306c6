/*
 * Checks rectangle arithmetic: overlap, growth to whole edges, emptiness, and the derived edges
 * and centre. The expected values are written out by hand and compared exactly.
 */
#include "platform/foundation/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using foundation::Rect;

namespace {

struct RectCase {
    const char* name;
    Rect a, b, expected;
};

} // namespace

TEST(Geometry, IntersectionKeepsTheOverlapAndIsEmptyWhenApart) {
    // For "apart" the overlap would run from 5 to 1, a width of -4. It is held at 0, and the
    // origin stays at the larger corner, 5.
    const RectCase cases[] = {
        {"overlap", {0, 0, 10, 10}, {5, 2, 10, 4}, {5, 2, 5, 4}},
        {"inside", {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
        {"touching edges", {0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 0}},
        {"apart", {0, 0, 1, 1}, {5, 5, 1, 1}, {5, 5, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersection(c.b), c.expected) << c.name;
        // Swapping the operands must not change the result.
        EXPECT_EQ(c.b.intersection(c.a), c.expected) << c.name;
        EXPECT_EQ(c.a.intersection(c.b).isEmpty(), c.expected.isEmpty()) << c.name;
    }
}

TEST(Geometry, IntegralGrowsToWholeEdgesButIgnoresRoundingNoise) {
    // Edges are rounded, not sizes: y runs from 1.25 to 3.25, which grows to 1 and 4, so the
    // height becomes 3.
    EXPECT_EQ((Rect{0.5, 1.25, 2, 2}).integral(), (Rect{0, 1, 3, 3}));
    EXPECT_EQ((Rect{-0.5, -0.5, 1, 1}).integral(), (Rect{-1, -1, 2, 2}));
    // A value a hair off a whole number from arithmetic stays on it.
    EXPECT_EQ((Rect{0.1 + 0.2 - 0.3, 0, 3 * 0.1 * 10, 4}).integral(), (Rect{0, 0, 3, 4}));
}

TEST(Geometry, EmptinessCoversZeroNegativeAndNaNSizes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE((Rect{0, 0, 1, 1}).isEmpty());
    EXPECT_TRUE((Rect{0, 0, 0, 1}).isEmpty());
    EXPECT_TRUE((Rect{0, 0, 1, -1}).isEmpty());
    // NaN compares false with everything, so a plain "width <= 0" test would miss it.
    EXPECT_TRUE((Rect{0, 0, nan, 1}).isEmpty());
}

TEST(Geometry, EdgesAndCentre) {
    const Rect r{1, 2, 4, 6};
    EXPECT_EQ(r.maxX(), 5);
    EXPECT_EQ(r.maxY(), 8);
    EXPECT_EQ(r.center(), (foundation::Point{3, 5}));
    EXPECT_EQ(r.origin(), (foundation::Point{1, 2}));
    EXPECT_EQ(r.size(), (foundation::Size{4, 6}));
}
