#pragma once
// A continuous long press: numberOfTouchesRequired fingers held for
// minimumPressDuration (the platform's 0.5 s) without moving more than 10
// points; began then, changed as the fingers move, ended when they lift.

#include "platform/ui/GestureRecognizer.h"

namespace ui {

class LongPressGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    static constexpr double defaultMinimumPressDuration = 0.5;

    explicit LongPressGestureRecognizer(Action action = {});

    double minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double points) { allowableMovement_ = points; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }

protected:
    void touchesBegan(const Touches& touches) override;
    void touchesMoved(const Touches& touches) override;
    void touchesEnded(const Touches& touches) override;
    void reset() override;
    bool isDiscrete() const override { return false; }

private:
    double minimumPressDuration_ = defaultMinimumPressDuration;
    double allowableMovement_ = 10;
    int touchesRequired_ = 1;
    int touchesDown_ = 0;
    bool armed_ = false;
};

} // namespace ui
