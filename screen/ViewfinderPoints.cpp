/*
 * Maps points between the viewfinder's visible rectangle and the capture device's space, in both
 * directions. Each conversion scales the point to fractions of the rectangle, places them in the
 * crop's region of a 4 by 3 frame and normalises by the frame's sides. The two functions share the
 * region table and undo each other, so a change to one needs its mirror in the other.
 */
#include "screen/ViewfinderPoints.h"

#include <cmath>

namespace viewfinder_points {
namespace {

// The crop's region of the sensor frame, in frame units: 4 along the long
// side (the viewfinder's vertical), 3 along the short side.
struct Region {
    double longStart;
    double shortStart;
    double longExtent;
    double shortExtent;
};

Region regionOf(CropType crop) {
    switch (crop) {
    case CropType::crop_16x9:
        // The short side is 4 * 9 / 16 = 2.25, centred by starting at (3 - 2.25) / 2 = 0.375.
        return {0, 0.375, 4, 2.25};
    case CropType::crop_3x2:
        return {0, 1.0 / 6.0, 4, 8.0 / 3.0};
    case CropType::crop_1x1:
        return {0.5, 0, 3, 3};
    case CropType::crop_4x3:
    case CropType::unknown:
        break;
    }
    return {0, 0, 4, 3};
}

bool usable(const QRectF& r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) &&
           std::isfinite(r.height()) && r.width() > 0 && r.height() > 0;
}

} // namespace

std::optional<Point> viewPointToDevicePoint(QPointF point, const QRectF& activeRect, CropType crop,
                                            bool frontCamera) {
    if (!usable(activeRect)) return std::nullopt;
    const double u = (point.x() - activeRect.left()) / activeRect.width();
    const double v = (point.y() - activeRect.top()) / activeRect.height();
    const Region region = regionOf(crop);
    const double across = (region.shortStart + u * region.shortExtent) / 3;
    const double down = (region.longStart + v * region.longExtent) / 4;
    // At the left edge of a 16:9 crop, across is 0.375 / 3 = 0.125, so y is 0.875 for a back
    // camera.
    return Point{down, frontCamera ? across : 1 - across};
}

std::optional<QPointF> devicePointToViewPoint(Point point, const QRectF& activeRect, CropType crop,
                                              bool frontCamera) {
    if (!usable(activeRect)) return std::nullopt;
    const double across = frontCamera ? point.y : 1 - point.y;
    const double down = point.x;
    const Region region = regionOf(crop);
    // Nothing is clamped: a device point outside the crop lands outside activeRect.
    const double u = (across * 3 - region.shortStart) / region.shortExtent;
    const double v = (down * 4 - region.longStart) / region.longExtent;
    return QPointF(activeRect.left() + u * activeRect.width(), activeRect.top() + v * activeRect.height());
}

} // namespace viewfinder_points
