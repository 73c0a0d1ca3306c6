#pragma once
// Blurred shadows as the views draw them: a shape's alpha spread by three box
// blurs (close to a Gaussian of blur/2 points) and tinted with the shadow's
// colour, whose alpha scales it. A straight stroke's shadow is worked out
// row by row, since the blur of a rectangle is the product of two blurred
// edges; anything else goes through an image of the shape. Main thread only
// (like all drawing), no shared state.

#include <QColor>
#include <QImage>
#include <QLineF>

class QPainter;

namespace ui {

/// The box blur radius in pixels for `blur` points at `scale` pixels per point.
int shadowBlurRadius(double blur, double scale);
/// How far, in points, a shadow of `blur` reaches past the shape casting it.
double shadowReach(double blur);

/// The shadow `content` casts: same size and pixel ratio, its alpha blurred
/// and tinted with `color`. Leave a margin of shadowReach(blur) in `content`,
/// or the shadow is cut at its edge.
QImage shadowImage(const QImage& content, double blur, const QColor& color);

/// Draws the shadow of a stroke of `width` points from `line.p1()` to
/// `line.p2()` with flat caps, at `scale` pixels per point, under the
/// painter's transform and opacity.
void drawLineShadow(QPainter& painter, const QLineF& line, double width, double blur, const QColor& color,
                    double scale);

} // namespace ui
