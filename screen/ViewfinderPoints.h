#pragma once
// Conversions between a point on the viewfinder (gesture view coordinates)
// and a capture device's point of interest. The visible crop region
// (activeRect) is a centred part of the 4:3 sensor frame; the device's space
// runs x down the portrait screen and y across it, turned over for a back
// camera. The unknown crop converts as 4:3, the way it is laid out.
#include "controls/options/CropType.h"
#include "controls/options/Geometry.h"

#include <QPointF>
#include <QRectF>

#include <optional>

namespace viewfinder_points {

/// The device point for `point`; nothing for an empty or non-finite region.
std::optional<Point> viewPointToDevicePoint(QPointF point, const QRectF& activeRect, CropType crop,
                                            bool frontCamera);
/// The exact inverse; nothing for an empty or non-finite region.
std::optional<QPointF> devicePointToViewPoint(Point point, const QRectF& activeRect, CropType crop,
                                              bool frontCamera);

} // namespace viewfinder_points
