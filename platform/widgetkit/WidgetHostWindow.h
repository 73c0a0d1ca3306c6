#pragma once
// The host's window: the medium widget and, below it, each control as a
// round button. A click is a tap. The timeline is reloaded when due.

#include "platform/widgetkit/WidgetHost.h"

#include <QTimer>
#include <QWidget>

namespace widgetkit {

class WidgetHostWindow : public QWidget {
public:
    explicit WidgetHostWindow(WidgetHost& host, QWidget* parent = nullptr);

    static constexpr double margin = 16;
    QRectF widgetRect() const;
    QRectF controlRect(std::size_t index) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    WidgetHost& host_;
    QTimer reloadTimer_;
    QPointF pressedAt_;
    bool pressed_ = false;
};

} // namespace widgetkit
