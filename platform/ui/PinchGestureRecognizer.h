#pragma once
// A continuous pinch of two fingers: begins once their distance has changed
// by 5 points; scale is the distance over the distance when the second
// finger went down; velocity in scale per second. The mouse wheel drives it
// too (see GestureArena.h).

#include "platform/ui/GestureRecognizer.h"

namespace ui {

class PinchGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    static constexpr double hysteresis = 5;

    explicit PinchGestureRecognizer(Action action = {});

    double scale() const { return scale_; }
    void setScale(double scale);
    double velocity() const { return velocity_; }

protected:
    void touchesBegan(const Touches& touches) override;
    void touchesMoved(const Touches& touches) override;
    void touchesEnded(const Touches& touches) override;
    void reset() override;
    bool isDiscrete() const override { return false; }

private:
    double distance() const;

    double startDistance_ = 0;
    double scaleBase_ = 1;
    double scale_ = 1;
    double velocity_ = 0;
    dispatch::TimePoint lastTime_{};
};

} // namespace ui
