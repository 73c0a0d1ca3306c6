#include "controls/LevelsView.h"

#include "platform/ui/Haptics.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace {

constexpr double degrees = 180 / std::numbers::pi;
// The white glow under each stroke, drawn as a wider faint stroke: a
// blurred shadow costs far more at the motion rate.
constexpr double shadowBlur = 3;

double tilt(double component, double length) {
    return std::acos(std::clamp(component / length, -1.0, 1.0)) * degrees - 90;
}

void strokeWithHalo(QPainter& painter, const QColor& color, const auto& strokeOnce) {
    // One faint stroke as wide as the blur under the line itself.
    QColor halo = Qt::white;
    halo.setAlphaF(0.35f);
    painter.setPen(QPen(halo, 1 + shadowBlur, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    // Unsmoothed: a faint glow hides its steps, and a wide smoothed stroke
    // costs several times a thin one.
    painter.setRenderHint(QPainter::Antialiasing, false);
    strokeOnce();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(color, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    strokeOnce();
}

} // namespace

LevelsView::LevelsView(QWidget* parent) : ui::View(parent) {
    setBackgroundColor(Qt::transparent);
}

QPointF LevelsView::pointOnCircle(QPointF a, QPointF b, double angle, const QSizeF& bounds) {
    const QPointF c(bounds.width() / 2, bounds.height() / 2);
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
    const double z = std::abs(tiltZ);
    if (z < 60) {
        shape.mode = Mode::upright;
        shape.alpha = z < 50 ? 1.0 : 1.0 - (z - 50) / 10;
        const double angle = std::abs(roll - std::numbers::pi) * degrees;
        const int q = angle <= 90 ? 0 : angle <= 180 ? 1 : angle <= 270 ? 2 : 3;
        const double t = angle - 90 * q;
        for (int k = 0; k < 4; ++k)
            shape.corners[static_cast<std::size_t>(k)] =
                pointOnCircle(p[static_cast<std::size_t>((k + q + 1) % 4)],
                              p[static_cast<std::size_t>((k + q) % 4)], t, bounds);
        // By whole degrees of the local angle: 0, 1 and 89 count as square.
        const auto m = static_cast<long>(std::trunc(t)) % 90;
        shape.reached = m == 0 || m == 1 || m == 89;
    } else {
        shape.mode = Mode::flat;
        shape.alpha = std::clamp((z - 60) / 10, 0.0, 1.0);
        shape.centre = QPointF((2 * mx + fw) / 2, (2 * my + fh) / 2);
        shape.reached = std::abs(tiltX) <= 2 && std::abs(tiltY) <= 3;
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
    bool& flag = s->mode == Mode::upright ? isAligned_ : isHorizontallyLeveled_;
    if (flag != s->reached) signalChange();
    flag = s->reached;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * s->alpha);
    const QColor colour = s->reached ? redColor() : whiteColor();
    if (s->mode == Mode::upright) {
        // Side by side: one long closed path costs far more to antialias.
        for (std::size_t k = 0; k < 4; ++k) {
            const QLineF side(s->corners[k], s->corners[(k + 1) % 4]);
            strokeWithHalo(painter, colour, [&] { painter.drawLine(side); });
        }
    } else {
        const double r = circleDiameter / 2;
        strokeWithHalo(painter, whiteColor(), [&] { painter.drawEllipse(s->centre, r, r); });
        strokeWithHalo(painter, colour, [&] { painter.drawEllipse(s->bubble, r, r); });
    }
    painter.restore();
}
