/*
 * Maps a touch's window point into a view's coordinates, and averages several touches in one view.
 */
#include "platform/ui/Touch.h"

#include "platform/ui/View.h"

namespace ui {

QPointF Touch::map(QPointF windowPoint, const QWidget* in) const {
    if (!in || !window) return windowPoint;
    if (in == window) return windowPoint;
    // mapFrom needs the touch's window among the widget's ancestors; a widget in another window is
    // reached through global coordinates instead.
    const QPointF widgetPoint = in->window() == window ? in->mapFrom(window.data(), windowPoint)
                                                       : in->mapFromGlobal(window->mapToGlobal(windowPoint));
    // A view's own coordinates turn with it.
    if (auto* view = qobject_cast<const View*>(in)) return view->convertFromWidget(widgetPoint);
    return widgetPoint;
}

QPointF centroid(const Touches& touches, const QWidget* view) {
    if (touches.empty()) return {};
    QPointF sum;
    for (const Touch& t : touches)
        sum += t.location(view);
    return sum / static_cast<double>(touches.size());
}

} // namespace ui
