#pragma once
// One finger on the screen as the views and gesture recognisers see it.
// Locations are kept in the top-level window's coordinates and mapped into
// any view on request. Timestamps come from the dispatch clock, so tests on
// the manual scheduler get exact velocities and durations.

#include "platform/dispatch/Dispatch.h"

#include <QPointer>
#include <QPointF>
#include <QWidget>

#include <vector>

namespace ui {

enum class TouchPhase { began, moved, stationary, ended, cancelled };

struct Touch {
    int identifier = 0;
    TouchPhase phase = TouchPhase::began;
    QPointF windowLocation;
    QPointF previousWindowLocation;
    QPointF startWindowLocation;
    dispatch::TimePoint timestamp{};
    dispatch::TimePoint startTimestamp{};
    QPointer<QWidget> window; // the top-level widget the touch is in
    QPointer<QWidget> view;   // the view hit when the touch began

    /// The location in `view`'s coordinates.
    QPointF location(const QWidget* in) const { return map(windowLocation, in); }
    QPointF previousLocation(const QWidget* in) const { return map(previousWindowLocation, in); }
    QPointF startLocation(const QWidget* in) const { return map(startWindowLocation, in); }

    QPointF map(QPointF windowPoint, const QWidget* in) const;
};

using Touches = std::vector<Touch>;

/// The centroid of the touches' locations in `view`.
QPointF centroid(const Touches& touches, const QWidget* view);

} // namespace ui
