#include "platform/ui/Touch.h"

namespace ui {

QPointF Touch::map(QPointF windowPoint, const QWidget* in) const {
    if (!in || !window) return windowPoint;
    if (in == window) return windowPoint;
    if (in->window() == window) return in->mapFrom(window.data(), windowPoint);
    return in->mapFromGlobal(window->mapToGlobal(windowPoint));
}

QPointF centroid(const Touches& touches, const QWidget* view) {
    if (touches.empty()) return {};
    QPointF sum;
    for (const Touch& t : touches)
        sum += t.location(view);
    return sum / static_cast<double>(touches.size());
}

} // namespace ui
