#pragma once
// What the gesture view over the viewfinder reports, in its own coordinates:
// points clamped into its active rectangle, except the long press's. A pinch
// reports its two points on every movement. Main thread only.

#include <QPointF>

class GestureRecognizerViewDelegate {
public:
    virtual ~GestureRecognizerViewDelegate() = default;

    virtual void handleSingleTap(QPointF point) = 0;
    virtual void handleTwoPointTap(QPointF first, QPointF second) = 0;
    /// The pinch's two points; by default they do what a two-point tap does.
    virtual void handlePinch(QPointF first, QPointF second) { handleTwoPointTap(first, second); }
    virtual void panBegan(QPointF point) = 0;
    virtual void panChanged(QPointF point) = 0;
    virtual void panEnded(QPointF point) = 0;
    virtual void handleLongPress(QPointF point) = 0;
    virtual void handleDoubleTap() = 0;
};
