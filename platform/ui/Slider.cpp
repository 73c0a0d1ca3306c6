/*
 * Keeps a value between two limits, places a thumb for it along a track and turns drags back into
 * values. thumbRect derives the thumb from the value, and both drawing and grabbing use it, so the
 * thumb is caught where it is painted. A drag starts in touchesBegan, and tracking_ then lets the
 * later touch methods act; without a grab they do nothing. The setters send no actions, so changes
 * from code are silent and just the touch methods notify.
 */
#include "platform/ui/Slider.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ui {

Slider::Slider(QWidget* parent) : Control(parent) {}

void Slider::setValue(double value) {
    const double v = std::clamp(value, std::min(minimum_, maximum_), std::max(minimum_, maximum_));
    // A value that ends up the same after clamping needs no redraw.
    if (v == value_) return;
    value_ = v;
    setNeedsDisplay();
}

void Slider::setMinimumValue(double minimum) {
    minimum_ = minimum;
    // The other limit gives way, and this comes before the clamp, which needs ordered limits. With
    // a range of 0 to 1, a minimum of 5 makes both limits and the value 5.
    if (maximum_ < minimum_) maximum_ = minimum_;
    value_ = std::clamp(value_, minimum_, maximum_);
    setNeedsDisplay();
}

void Slider::setMaximumValue(double maximum) {
    maximum_ = maximum;
    // As above, the other way round: with a range of 2 to 8, a maximum of 1 brings the minimum and
    // the value down to 1.
    if (minimum_ > maximum_) minimum_ = maximum_;
    value_ = std::clamp(value_, minimum_, maximum_);
    setNeedsDisplay();
}

void Slider::setVertical(bool vertical) {
    vertical_ = vertical;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Slider::setThumbImage(const Image& image, bool highlighted) {
    (highlighted ? highlightedThumb_ : thumb_) = image;
    setNeedsDisplay();
}

Image Slider::thumbImage(bool highlighted) const {
    return highlighted ? highlightedThumb_ : thumb_;
}

void Slider::setMinimumTrackTintColor(const QColor& color) {
    minimumTrack_ = color;
    setNeedsDisplay();
}

void Slider::setMaximumTrackTintColor(const QColor& color) {
    maximumTrack_ = color;
    setNeedsDisplay();
}

QSizeF Slider::thumbSize() const {
    // Without a highlighted image the normal one serves during a drag too. draw makes the same
    // choice, so the image matches the rect computed from this size.
    const Image& image = tracking_ && highlightedThumb_ ? highlightedThumb_ : thumb_;
    if (image) return image.size();
    return QSizeF(defaultThumbSize, defaultThumbSize);
}

double Slider::trackLength() const {
    const QSizeF t = thumbSize();
    // How far the thumb can travel while staying inside: 200 points with a thumb of 28 leave 172.
    // Bounds smaller than the thumb give 0.
    return std::max(0.0, vertical_ ? bounds().height() - t.height() : bounds().width() - t.width());
}

double Slider::fraction() const {
    // Equal limits would divide by zero, so the thumb rests at the minimum end.
    if (maximum_ <= minimum_) return 0;
    return (value_ - minimum_) / (maximum_ - minimum_);
}

QRectF Slider::thumbRect() const {
    const QSizeF t = thumbSize();
    const QRectF b = bounds();
    if (vertical_) {
        // y grows downwards, so the minimum is at the bottom. A height of 200, a thumb of 20 and a
        // fraction of 0.25 give 200 - 20 - 45 = 135.
        const double y = b.height() - t.height() - fraction() * trackLength();
        return QRectF((b.width() - t.width()) / 2, y, t.width(), t.height());
    }
    return QRectF(fraction() * trackLength(), (b.height() - t.height()) / 2, t.width(), t.height());
}

QSizeF Slider::intrinsicContentSize() const {
    const QSizeF t = thumbSize();
    // Only the thickness is known here; the length along the track is left to the layout.
    return vertical_ ? QSizeF(t.width(), noIntrinsicMetric) : QSizeF(noIntrinsicMetric, t.height());
}

void Slider::touchesBegan(const Touches& touches) {
    if (touches.empty()) return;
    const QPointF p = touches.front().location(this);
    const QRectF grab = thumbRect().adjusted(-touchMargin, -touchMargin, touchMargin, touchMargin);
    // A touch on the bare track is ignored, so the value does not jump to it.
    if (!grab.contains(p)) return;
    tracking_ = true;
    // Moves are measured from this point and value, so the thumb does not snap its centre to the
    // finger.
    trackStartLocation_ = p;
    trackStartValue_ = value_;
    valueAtTouchDown_ = value_;
    setHighlighted(true);
    sendActions(ControlEvent::touchDown);
    setNeedsDisplay();
}

void Slider::touchesMoved(const Touches& touches) {
    if (!tracking_ || touches.empty()) return;
    const QPointF p = touches.front().location(this);
    const double length = trackLength();
    if (length <= 0) return;
    // Dragging up raises a vertical slider, hence the swapped order.
    const double delta = vertical_ ? trackStartLocation_.y() - p.y() : p.x() - trackStartLocation_.x();
    const double before = value_;
    // Worked out from the start of the drag, not the last move, so overshooting does not shift the
    // grip. On a track of 100 with a range of 0 to 10 and a start of 5, moving 80 gives 13, held
    // at 10; back at 40 it gives 9.
    setValue(trackStartValue_ + delta / length * (maximum_ - minimum_));
    // Compared after clamping, so pushing on past an end sends nothing.
    if (continuous_ && value_ != before) sendActions(ControlEvent::valueChanged);
}

void Slider::touchesEnded(const Touches& touches) {
    if (!tracking_) return;
    // Applies the final position first; once tracking_ is cleared, touchesMoved would return at
    // once.
    touchesMoved(touches);
    tracking_ = false;
    setHighlighted(false);
    // A slider that is not continuous reports once, before the touch-up action, and not at all if
    // the drag came back to its starting value.
    if (!continuous_ && value_ != valueAtTouchDown_) sendActions(ControlEvent::valueChanged);
    const bool inside = !touches.empty() && bounds().contains(touches.front().location(this));
    sendActions(inside ? ControlEvent::touchUpInside : ControlEvent::touchUpOutside);
    setNeedsDisplay();
}

void Slider::touchesCancelled(const Touches&) {
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    // A cancelled drag keeps the value it reached, so that change is still reported.
    if (!continuous_ && value_ != valueAtTouchDown_) sendActions(ControlEvent::valueChanged);
    sendActions(ControlEvent::touchCancel);
    setNeedsDisplay();
}

void Slider::draw(QPainter& painter, const QRectF& bounds) {
    const QRectF thumb = thumbRect();
    const QPointF c = thumb.center();
    const double trackThickness = 2;
    // An invalid colour means none was set, and the tint colour stands in.
    const QColor minColor = minimumTrack_.isValid() ? minimumTrack_ : presentationTintColor();
    painter.save();
    painter.setPen(Qt::NoPen);
    if (vertical_) {
        const double x = bounds.center().x() - trackThickness / 2;
        // The track runs between the thumb's centres at its two extremes, so its ends stay under
        // the thumb.
        const double top = thumb.height() / 2;
        const double bottom = bounds.height() - thumb.height() / 2;
        painter.setBrush(maximumTrack_);
        painter.drawRoundedRect(QRectF(x, top, trackThickness, std::max(0.0, c.y() - top)), 1, 1);
        painter.setBrush(minColor);
        painter.drawRoundedRect(QRectF(x, c.y(), trackThickness, std::max(0.0, bottom - c.y())), 1, 1);
    } else {
        const double y = bounds.center().y() - trackThickness / 2;
        const double left = thumb.width() / 2;
        const double right = bounds.width() - thumb.width() / 2;
        painter.setBrush(minColor);
        painter.drawRoundedRect(QRectF(left, y, std::max(0.0, c.x() - left), trackThickness), 1, 1);
        painter.setBrush(maximumTrack_);
        painter.drawRoundedRect(QRectF(c.x(), y, std::max(0.0, right - c.x()), trackThickness), 1, 1);
    }
    const Image& image = tracking_ && highlightedThumb_ ? highlightedThumb_ : thumb_;
    if (image) {
        image.draw(painter, thumb, presentationTintColor());
    } else {
        painter.setBrush(QColor(0, 0, 0, 40));
        // A faint disc one point lower acts as the shadow of the white knob drawn over it.
        painter.drawEllipse(thumb.translated(0, 1));
        painter.setBrush(Qt::white);
        painter.drawEllipse(thumb.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.restore();
}

} // namespace ui
