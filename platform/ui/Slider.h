#pragma once
// A slider: a thumb on a track between a minimum and a maximum value,
// horizontal (minimum at the left) or vertical (minimum at the bottom).
// Dragging the thumb changes the value and sends valueChanged (on every move
// while continuous, else once at the end); setting the value from code sends
// nothing.

#include "platform/ui/Control.h"

namespace ui {

class Slider : public Control {
    Q_OBJECT
public:
    static constexpr double defaultThumbSize = 28;
    static constexpr double touchMargin = 10;

    explicit Slider(QWidget* parent = nullptr);

    double value() const { return value_; }
    /// Clamped into the range; sends no event.
    void setValue(double value);
    double minimumValue() const { return minimum_; }
    void setMinimumValue(double minimum);
    double maximumValue() const { return maximum_; }
    void setMaximumValue(double maximum);

    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }

    bool isVertical() const { return vertical_; }
    void setVertical(bool vertical);

    /// The thumb image; highlighted is used while the thumb is dragged.
    void setThumbImage(const Image& image, bool highlighted = false);
    Image thumbImage(bool highlighted = false) const;
    void setMinimumTrackTintColor(const QColor& color);
    void setMaximumTrackTintColor(const QColor& color);
    QColor minimumTrackTintColor() const { return minimumTrack_; }
    QColor maximumTrackTintColor() const { return maximumTrack_; }

    /// The thumb's rectangle in the slider's bounds.
    QRectF thumbRect() const;

    void touchesBegan(const Touches& touches) override;
    void touchesMoved(const Touches& touches) override;
    void touchesEnded(const Touches& touches) override;
    void touchesCancelled(const Touches& touches) override;

    QSizeF intrinsicContentSize() const override;

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    QSizeF thumbSize() const;
    double trackLength() const;
    double fraction() const;

    double value_ = 0;
    double minimum_ = 0;
    double maximum_ = 1;
    bool continuous_ = true;
    bool vertical_ = false;
    Image thumb_;
    Image highlightedThumb_;
    QColor minimumTrack_;
    QColor maximumTrack_{QColor::fromRgbF(0.78f, 0.78f, 0.8f)};
    bool tracking_ = false;
    double trackStartValue_ = 0;
    QPointF trackStartLocation_;
    double valueAtTouchDown_ = 0;
};

} // namespace ui
