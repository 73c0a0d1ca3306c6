#pragma once
// A view that holds the two corners of a tracking rectangle, both at the
// origin until someone sets them; it draws nothing and does nothing else.
// Nothing in the program creates it. Main thread only.

#include "platform/ui/View.h"

#include <QPointF>

class ObjectTrackingSelector : public ui::View {
    Q_OBJECT
public:
    explicit ObjectTrackingSelector(QWidget* parent = nullptr);

    QPointF startPoint() const { return startPoint_; }
    void setStartPoint(QPointF point) { startPoint_ = point; }
    QPointF endPoint() const { return endPoint_; }
    void setEndPoint(QPointF point) { endPoint_ = point; }

private:
    QPointF startPoint_{0, 0};
    QPointF endPoint_{0, 0};
};
