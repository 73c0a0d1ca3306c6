/*
 * Checks the conversion between points in the viewfinder's rectangle and points in the device's
 * unit square, in both directions. A table pins known values, a grid sweep checks that the two
 * functions undo each other, and the last test expects an empty result from both for a degenerate
 * region. The expected values show the axes swapped: device x runs down the view and device y runs
 * across it, reversed when front is false.
 */
#include "screen/ViewfinderPoints.h"

#include <gtest/gtest.h>

#include <limits>

using viewfinder_points::devicePointToViewPoint;
using viewfinder_points::viewPointToDevicePoint;

namespace {

// The origin is off zero, so a conversion that forgot to subtract it would miss the expected
// values.
const QRectF region(20, 100, 300, 400);

struct Case {
    CropType crop;
    bool front;
    QPointF view;
    Point device;
};

} // namespace

TEST(ViewfinderPoints, ConvertsOverCropAndSide) {
    // The region is 3:4, so a longer crop uses only the middle of device y: 16:9 takes
    // (9/16)/(3/4) = 0.75 of it, leaving 0.125 at each end, and 3:2 takes 8/9, leaving 1/18. The
    // square crop narrows device x instead, also to 0.75.
    const Case cases[] = {
        // The centre is the device centre for every crop and side.
        {CropType::crop_4x3, false, region.center(), {0.5, 0.5}},
        {CropType::crop_16x9, true, region.center(), {0.5, 0.5}},
        {CropType::crop_3x2, false, region.center(), {0.5, 0.5}},
        {CropType::crop_1x1, true, region.center(), {0.5, 0.5}},
        {CropType::unknown, false, region.center(), {0.5, 0.5}},
        // Top left with 16:9: the short side starts an eighth in.
        {CropType::crop_16x9, false, region.topLeft(), {0, 0.875}},
        {CropType::crop_16x9, true, region.topLeft(), {0, 0.125}},
        // The square crop's top and bottom edges.
        {CropType::crop_1x1, false, QPointF(region.center().x(), region.top()), {0.125, 0.5}},
        {CropType::crop_1x1, false, QPointF(region.center().x(), region.bottom()), {0.875, 0.5}},
        // 4:3 and the unknown crop: corners map to corners.
        {CropType::crop_4x3, false, region.topLeft(), {0, 1}},
        {CropType::crop_4x3, true, region.bottomRight(), {1, 1}},
        {CropType::unknown, true, region.topLeft(), {0, 0}},
        {CropType::crop_3x2, true, region.topRight(), {0, 1.0 / 18 + 8.0 / 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "crop " << static_cast<int>(c.crop) << " front " << c.front
                                        << " at " << c.view.x() << "," << c.view.y());
        const auto device = viewPointToDevicePoint(c.view, region, c.crop, c.front);
        ASSERT_TRUE(device);
        EXPECT_NEAR(device->x, c.device.x, 1e-12);
        EXPECT_NEAR(device->y, c.device.y, 1e-12);
        const auto back = devicePointToViewPoint(*device, region, c.crop, c.front);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->x(), c.view.x(), 1e-9);
        EXPECT_NEAR(back->y(), c.view.y(), 1e-9);
    }
}

TEST(ViewfinderPoints, RoundTripsEveryPointOfTheRegion) {
    for (CropType crop : {CropType::crop_4x3, CropType::crop_16x9, CropType::crop_3x2, CropType::crop_1x1})
        for (bool front : {false, true})
            for (double fx = 0; fx <= 1; fx += 0.125)
                for (double fy = 0; fy <= 1; fy += 0.125) {
                    // Steps of 0.125 are exact in binary, so both loops reach 1 and the far edges
                    // are covered.
                    const QPointF p(region.left() + fx * region.width(), region.top() + fy * region.height());
                    const auto back = devicePointToViewPoint(*viewPointToDevicePoint(p, region, crop, front),
                                                             region, crop, front);
                    ASSERT_TRUE(back);
                    EXPECT_NEAR(back->x(), p.x(), 1e-9);
                    EXPECT_NEAR(back->y(), p.y(), 1e-9);
                }
}

TEST(ViewfinderPoints, UnusableRegionGivesNoPoint) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The last region has a good size and a NaN origin, so looking at the size alone is not enough
    // to reject it.
    for (const QRectF& r : {QRectF(), QRectF(0, 0, 0, 100), QRectF(0, 0, 100, -5), QRectF(0, 0, inf, 100),
                            QRectF(nan, 0, 100, 100)}) {
        EXPECT_FALSE(viewPointToDevicePoint(QPointF(1, 1), r, CropType::crop_4x3, false));
        EXPECT_FALSE(devicePointToViewPoint(Point{0.5, 0.5}, r, CropType::crop_4x3, false));
    }
}
