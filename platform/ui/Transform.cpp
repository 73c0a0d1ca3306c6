/*
 * Builds the matrix of a decomposed transform about an anchor and blends two transforms component
 * by component.
 */
#include "platform/ui/Transform.h"

#include <cmath>

namespace ui {

QTransform Transform::matrix(QPointF anchor) const {
    QTransform m;
    // Qt applies the last call to a point first, so the anchor goes to the origin before scaling
    // and turning.
    m.translate(anchor.x() + translationX, anchor.y() + translationY);
    m.rotateRadians(rotation);
    m.scale(scaleX, scaleY);
    m.translate(-anchor.x(), -anchor.y());
    return m;
}

Transform interpolate(const Transform& from, const Transform& to, double p) {
    auto mix = [p](double a, double b) { return a + (b - a) * p; };
    return Transform{mix(from.rotation, to.rotation), mix(from.scaleX, to.scaleX),
                     mix(from.scaleY, to.scaleY), mix(from.translationX, to.translationX),
                     mix(from.translationY, to.translationY)};
}

} // namespace ui
