#pragma once
// What the gesture view over the viewfinder reports, in its own coordinates:
// points clamped into its active rectangle, except the long press's. A pinch
// is reported as a two-point tap on every movement. Main thread only.

#include <QPointF>

class GestureRecognizerViewDelegate {
public:
    virtual ~GestureRecognizerViewDelegate() = default;

    virtual void handleSingleTap(QPointF point) = 0;
    virtual void handleTwoPointTap(QPointF first, QPointF second) = 0;
    virtual void panBegan(QPointF point) = 0;
    virtual void panChanged(QPointF point) = 0;
    virtual void panEnded(QPointF point) = 0;
    virtual void handleLongPress(QPointF point) = 0;
    virtual void handleDoubleTap() = 0;
};
