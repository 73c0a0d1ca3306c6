#pragma once
// The 3D level over the viewfinder. Held up, it draws a rectangle that turns
// against the device's roll and turns red when the device is level; lying
// flat, a fixed centre circle and a bubble that moves with the tilt and turns
// red when the device is flat. Between the two it fades one out (tilt 50° to
// 60°) and the other in (60° to 70°). Each newly reached level plays a
// selection haptic. Main thread only: gravity arrives on the main queue.

#include "platform/sensors/DeviceMotion.h"
#include "platform/ui/View.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSizeF>

#include <array>

class LevelsView : public ui::View {
    Q_OBJECT
public:
    static constexpr double circleDiameter = 20;
    static QColor whiteColor() { return QColor::fromRgbF(1, 1, 1, 0.5f); }
    static QColor redColor() { return QColor::fromRgbF(1, 0, 0, 0.7f); }

    enum class Mode { upright, flat };

    /// What one gravity value draws in a view of `bounds` around a cell of
    /// `frameSize`.
    struct Shape {
        Mode mode = Mode::upright;
        double alpha = 1;
        /// Upright: the rectangle is in the aligned band; flat: the device is
        /// level.
        bool reached = false;
        std::array<QPointF, 4> corners{}; // upright
        QPointF centre;                   // flat: the fixed circle
        QPointF bubble;                   // flat: the moving circle
    };

    /// Nothing to draw (empty bounds or cell) gives no shape.
    static std::optional<Shape> shape(const sensors::Acceleration& gravity, const QSizeF& bounds,
                                      const QSizeF& frameSize);
    /// The point between a and b (weight t/90 on a) pushed out onto the
    /// circle through the corners of the cell; the centre when it has no
    /// direction.
    static QPointF pointOnCircle(QPointF a, QPointF b, double angle, const QSizeF& bounds);

    explicit LevelsView(QWidget* parent = nullptr);

    const sensors::Acceleration& gravity() const { return gravity_; }
    void setGravity(const sensors::Acceleration& gravity) { gravity_ = gravity; }
    QSizeF frameSize() const { return frameSize_; }
    void setFrameSize(QSizeF size) { frameSize_ = size; }
    bool isAligned() const { return isAligned_; }
    bool isHorizontallyLeveled() const { return isHorizontallyLeveled_; }

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    void signalChange();
    /// The shadow of one circle stroke (opaque white), made once per scale.
    const QImage& circleShadow(double scale);

    sensors::Acceleration gravity_{0, 0, 1};
    QSizeF frameSize_{0, 0};
    bool isAligned_ = false;
    bool isHorizontallyLeveled_ = false;
    QImage circleShadow_;
};
