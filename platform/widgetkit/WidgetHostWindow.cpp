/*
 * Shows the widget and its controls in a fixed-size window, paints them from images the host
 * renders, and turns left clicks into taps. The host keeps the state; the window adds just the
 * press it is tracking and a timer that asks the host whether a reload is due, repainting when one
 * happened. Painting and hit testing share widgetRect() and controlRect(), so what is drawn and
 * what can be tapped stay aligned.
 */
#include "platform/widgetkit/WidgetHostWindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace widgetkit {

namespace {

constexpr double controlCellWidth = controlDiameter + 40;
constexpr double controlCellHeight = controlDiameter + 20;
constexpr double widgetCornerRadius = 22;

} // namespace

WidgetHostWindow::WidgetHostWindow(WidgetHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setWindowTitle("Vantorelle widgets");
    const std::size_t n = host_.controls().size();
    // With controls the height is 16 + 158 + 16 + 84 + 16 = 290, without them 190. The count is
    // read once, here.
    const double height = margin + mediumWidgetHeight + (n ? margin + controlCellHeight : 0) + margin;
    setFixedSize(static_cast<int>(margin * 2 + mediumWidgetWidth), static_cast<int>(height));
    // The reload date is checked twice a minute; the host itself keeps the
    // five-minute floor.
    reloadTimer_.setInterval(30 * 1000);
    connect(&reloadTimer_, &QTimer::timeout, this, [this] {
        if (host_.tick(std::chrono::system_clock::now())) update();
    });
    reloadTimer_.start();
    // The placeholder shows first; the timeline replaces it once the event loop runs.
    QTimer::singleShot(0, this, [this] {
        host_.reloadTimeline(std::chrono::system_clock::now());
        update();
    });
}

QRectF WidgetHostWindow::widgetRect() const {
    return QRectF(margin, margin, mediumWidgetWidth, mediumWidgetHeight);
}

QRectF WidgetHostWindow::controlRect(std::size_t index) const {
    const double y = margin * 2 + mediumWidgetHeight;
    // The button sits 20 points inside its cell, half of the 40 that the cell adds to the
    // diameter: button 1 starts at 16 + 120 + 20 = 156.
    return QRectF(margin + index * (controlCellWidth + margin) + 20, y, controlDiameter, controlDiameter);
}

void WidgetHostWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), hostBackdrop());
    const double dpr = devicePixelRatioF();
    const QRectF w = widgetRect();
    QPainterPath clip;
    clip.addRoundedRect(w, widgetCornerRadius, widgetCornerRadius);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(clip);
    QImage widget = host_.renderWidget(dpr);
    widget.setDevicePixelRatio(dpr);
    p.drawImage(w.topLeft(), widget);
    p.restore();
    for (std::size_t i = 0; i < host_.controls().size(); ++i) {
        QImage control = host_.renderControl(i, dpr);
        control.setDevicePixelRatio(dpr);
        p.drawImage(controlRect(i).topLeft() - QPointF(20, 0), control);
    }
}

void WidgetHostWindow::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    pressedAt_ = event->position();
}

void WidgetHostWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return;
    pressed_ = false;
    const QPointF at = event->position();
    // Press and release must both lie on the same target, so dragging off it cancels the tap.
    if (widgetRect().contains(at) && widgetRect().contains(pressedAt_)) {
        host_.tapWidget(at - widgetRect().topLeft());
        return;
    }
    for (std::size_t i = 0; i < host_.controls().size(); ++i) {
        QPainterPath round;
        round.addEllipse(controlRect(i));
        if (round.contains(at) && round.contains(pressedAt_)) host_.tapControl(i);
    }
}

} // namespace widgetkit
