#pragma once
// A view's transform, kept decomposed (rotation, scale, translation) so that
// an animation from one rotation to another turns through the angles in
// between instead of shrinking through a matrix blend.

#include <QTransform>

namespace ui {

struct Transform {
    double rotation = 0; // radians, clockwise on screen (y points down)
    double scaleX = 1;
    double scaleY = 1;
    double translationX = 0;
    double translationY = 0;

    static Transform identity() { return {}; }
    static Transform makeRotation(double angle) { return Transform{angle, 1, 1, 0, 0}; }
    static Transform makeScale(double sx, double sy) { return Transform{0, sx, sy, 0, 0}; }
    static Transform makeTranslation(double tx, double ty) { return Transform{0, 1, 1, tx, ty}; }

    Transform rotated(double angle) const {
        Transform t = *this;
        t.rotation += angle;
        return t;
    }
    Transform scaled(double sx, double sy) const {
        Transform t = *this;
        t.scaleX *= sx;
        t.scaleY *= sy;
        return t;
    }
    Transform translated(double tx, double ty) const {
        Transform t = *this;
        t.translationX += tx;
        t.translationY += ty;
        return t;
    }

    bool isIdentity() const {
        return rotation == 0 && scaleX == 1 && scaleY == 1 && translationX == 0 && translationY == 0;
    }

    /// The matrix about `anchor` (a view's centre): scale, then rotate, then
    /// translate.
    QTransform matrix(QPointF anchor) const;

    bool operator==(const Transform&) const = default;
};

Transform interpolate(const Transform& from, const Transform& to, double progress);

} // namespace ui
