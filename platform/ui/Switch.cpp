/*
 * Holds one on/off state that changes silently through setOn or, when a touch ends inside the
 * bounds, with a valueChanged event. Both ways ask for a redraw, and draw derives the thumb's
 * place from the state.
 */
#include "platform/ui/Switch.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {

Switch::Switch(QWidget* parent) : Control(parent) {
    setFrame(QRectF(0, 0, width, height));
}

void Switch::setOn(bool on, bool) {
    if (on == on_) return;
    on_ = on;
    setNeedsDisplay();
}

void Switch::setOnTintColor(const QColor& color) {
    onTint_ = color;
    setNeedsDisplay();
}

void Switch::touchesEnded(const Touches& touches) {
    const bool inside = !touches.empty() && bounds().contains(touches.front().location(this));
    Control::touchesEnded(touches);
    if (!inside) return;
    // Flipped before the event is sent, so handlers that call isOn see the new state.
    on_ = !on_;
    setNeedsDisplay();
    sendActions(ControlEvent::valueChanged);
}

void Switch::draw(QPainter& painter, const QRectF& bounds) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(bounds.center().x() - width / 2, bounds.center().y() - height / 2, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on_ ? onTint_ : QColor(120, 120, 128, 92));
    painter.drawRoundedRect(track, height / 2, height / 2);
    const double inset = 2;
    const double d = height - 2 * inset;
    // The thumb is 31 - 4 = 27 across, so its left edge is 2 from the track's left when off and 51
    // - 2 - 27 = 22 when on.
    const double x = on_ ? track.right() - inset - d : track.left() + inset;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + inset, d, d));
    painter.restore();
}

} // namespace ui
