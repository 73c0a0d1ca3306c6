/*
 * Works out from one gravity value what to draw, then paints it. draw() passes gravity_ and
 * frameSize_ to shape(), which touches no members, compares the result with the flag of the
 * current mode, signals a change in either direction, and paints four sides or two circles. The
 * setters only store their values, so the caller has to ask for the repaint. circleShadow_ is kept
 * between draws.
 */
#include "controls/LevelsView.h"

#include "platform/ui/Haptics.h"
#include "platform/ui/Shadow.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace {

constexpr double degrees = 180 / std::numbers::pi;
// Every stroke casts an opaque white shadow of this blur.
constexpr double shadowBlur = 3;

double tilt(double component, double length) {
    // The angle between the axis and gravity, less 90: 0 for a component of 0, -90 when it is the
    // full length, 90 when it is the full length negated. The clamp keeps rounding from handing
    // acos a value that gives NaN.
    return std::acos(std::clamp(component / length, -1.0, 1.0)) * degrees - 90;
}

// The shadow's colour under a stroke of `stroke`: opaque white, as faint as
// the stroke itself.
QColor shadowUnder(const QColor& stroke) {
    return QColor::fromRgbF(1, 1, 1, stroke.alphaF());
}

} // namespace

LevelsView::LevelsView(QWidget* parent) : ui::View(parent) {
    setBackgroundColor(Qt::transparent);
}

QPointF LevelsView::pointOnCircle(QPointF a, QPointF b, double angle, const QSizeF& bounds) {
    const QPointF c(bounds.width() / 2, bounds.height() / 2);
    // The radius is half the view's width, so the corners of a centred cell lie on the circle only
    // when the view is as wide as the cell's diagonal.
    const double r = bounds.width() / 2;
    const double s = angle / 90;
    const QPointF v = s * a + (1 - s) * b - c;
    const double length = std::hypot(v.x(), v.y());
    if (!(length > 0) || !std::isfinite(length)) return c;
    return c + r * v / length;
}

std::optional<LevelsView::Shape> LevelsView::shape(const sensors::Acceleration& g, const QSizeF& bounds,
                                                   const QSizeF& frameSize) {
    if (bounds.width() <= 0 || bounds.height() <= 0 || frameSize.width() <= 0 || frameSize.height() <= 0)
        return std::nullopt;
    const double roll = std::atan2(g.x, g.y);
    // The small term keeps the divisor above zero for a zero vector.
    const double n = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) + 0.00001;
    const double tiltX = tilt(g.x, n);
    const double tiltY = tilt(g.y, n);
    const double tiltZ = tilt(g.z, n);
    const double fw = frameSize.width();
    const double fh = frameSize.height();
    const double mx = (bounds.width() - fw) / 2;
    const double my = (bounds.height() - fh) / 2;
    const std::array<QPointF, 4> p{QPointF(mx, my), QPointF(mx, my + fh), QPointF(mx + fw, my + fh),
                                   QPointF(mx + fw, my)};
    Shape shape;
    // z is 0 with the screen vertical and about 90 lying flat; 55 gives an alpha of 1 - 5 / 10 =
    // 0.5.
    const double z = std::abs(tiltZ);
    if (z < 60) {
        shape.mode = Mode::upright;
        shape.alpha = z < 50 ? 1.0 : 1.0 - (z - 50) / 10;
        const double angle = std::abs(roll - std::numbers::pi) * degrees;
        // Whole quarter turns made so far. Corner k then slides from p[k + q] towards p[k + q +
        // 1], indexes modulo 4. At 100°, q = 1 and t = 10, so corner 0 mixes 80/90 of p[1] with
        // 10/90 of p[2].
        const int q = angle <= 90 ? 0 : angle <= 180 ? 1 : angle <= 270 ? 2 : 3;
        const double t = angle - 90 * q;
        for (int k = 0; k < 4; ++k)
            shape.corners[static_cast<std::size_t>(k)] =
                pointOnCircle(p[static_cast<std::size_t>((k + q + 1) % 4)],
                              p[static_cast<std::size_t>((k + q) % 4)], t, bounds);
        // By whole degrees of the local angle: 0, 1 and 89 count as square.
        const auto m = static_cast<long>(std::trunc(t)) % 90;
        // t = 1.9 counts and 88.9 does not; t = 90, the end of a quarter, wraps to 0.
        shape.reached = m == 0 || m == 1 || m == 89;
    } else {
        shape.mode = Mode::flat;
        shape.alpha = std::clamp((z - 60) / 10, 0.0, 1.0);
        shape.centre = QPointF((2 * mx + fw) / 2, (2 * my + fh) / 2);
        shape.reached = std::abs(tiltX) <= 2 && std::abs(tiltY) <= 3;
        // A tilt of 0 puts the bubble in the middle. In this branch z is at least 60°, so the
        // other tilts stay within 30° and the bubble within the middle third of the cell.
        shape.bubble = QPointF(mx + (0.5 - tiltX / 180) * fw, my + (0.5 - tiltY / 180) * fh);
    }
    return shape;
}

void LevelsView::signalChange() {
    const ui::View* grid = superview();
    if (grid && grid->isHidden()) return;
    ui::SelectionFeedbackGenerator().selectionChanged();
}

void LevelsView::draw(QPainter& painter, const QRectF& bounds) {
    const std::optional<Shape> s = shape(gravity_, bounds.size(), frameSize_);
    if (!s) return;
    // Each mode has its own flag, which keeps its value while the other mode is drawn.
    bool& flag = s->mode == Mode::upright ? isAligned_ : isHorizontallyLeveled_;
    if (flag != s->reached) signalChange();
    flag = s->reached;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * s->alpha);
    const QTransform device = painter.deviceTransform();
    // The hypot gives the scale even under a rotation. Rounding to quarters, such as 2.1 to 2.0,
    // spares circleShadow() a rebuild for a tiny change.
    const double scale = std::clamp(std::round(std::hypot(device.m11(), device.m12()) * 4) / 4, 1.0, 4.0);
    const QColor colour = s->reached ? redColor() : whiteColor();
    const QPen pen(colour, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    if (s->mode == Mode::upright) {
        // Side by side: one long closed path costs far more to antialias; a
        // straight side's shadow is worked out row by row.
        // A blur has no fine detail: two pixels per point carry it (and blur
        // 3 is a whole number of them).
        const double shadowScale = std::min(scale, 2.0);
        for (std::size_t k = 0; k < 4; ++k)
            ui::drawLineShadow(painter, QLineF(s->corners[k], s->corners[(k + 1) % 4]), 1, shadowBlur,
                               shadowUnder(colour), shadowScale);
        painter.setPen(pen);
        for (std::size_t k = 0; k < 4; ++k)
            painter.drawLine(QLineF(s->corners[k], s->corners[(k + 1) % 4]));
    } else {
        const double r = circleDiameter / 2;
        const auto circle = [&](QPointF centre, const QColor& stroke) {
            const QImage& shadow = circleShadow(scale);
            painter.save();
            // The cached shadow is at full strength, so the stroke's alpha is applied here. The
            // restore below keeps it from dimming the ellipse, whose pen already carries that
            // alpha.
            painter.setOpacity(painter.opacity() * stroke.alphaF());
            const QSizeF size = QSizeF(shadow.size()) / scale;
            painter.drawImage(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), shadow);
            painter.restore();
            painter.setPen(QPen(stroke, 1));
            painter.drawEllipse(centre, r, r);
        };
        circle(s->centre, whiteColor());
        circle(s->bubble, colour);
    }
    painter.restore();
}

const QImage& LevelsView::circleShadow(double scale) {
    if (!circleShadow_.isNull() && circleShadow_.devicePixelRatio() == scale) return circleShadow_;
    // One circle's shadow, at full strength, for every circle of this size.
    const double side = circleDiameter + 1 + 2 * ui::shadowReach(shadowBlur);
    const int pixels = static_cast<int>(std::ceil(side * scale));
    QImage circle(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    circle.fill(Qt::transparent);
    {
        // The block ends this painter before the image is handed to shadowImage().
        QPainter p(&circle);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setPen(QPen(Qt::white, 1));
        const double c = pixels / scale / 2;
        p.drawEllipse(QPointF(c, c), circleDiameter / 2, circleDiameter / 2);
    }
    // Set after painting, since QPainter would otherwise apply the ratio on top of p.scale().
    circle.setDevicePixelRatio(scale);
    circleShadow_ = ui::shadowImage(circle, shadowBlur, Qt::white);
    return circleShadow_;
}
