#pragma once
// A discrete tap: numberOfTapsRequired taps, each with
// numberOfTouchesRequired fingers, none moving more than 10 points, the next
// tap starting within 0.35 s of the previous one lifting and within 45
// points of the first; no touch held longer than 0.5 s.

#include "platform/ui/GestureRecognizer.h"

namespace ui {

class TapGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    static constexpr double allowableMovement = 10;
    static constexpr double maximumTapInterval = 0.35;
    static constexpr double maximumTapDistance = 45;
    /// A touch held longer fails the tap (the long press's threshold).
    static constexpr double maximumTapDuration = 0.5;

    explicit TapGestureRecognizer(Action action = {});

    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int taps) { tapsRequired_ = taps < 1 ? 1 : taps; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }

protected:
    void touchesBegan(const Touches& touches) override;
    void touchesMoved(const Touches& touches) override;
    void touchesEnded(const Touches& touches) override;
    void reset() override;
    bool isDiscrete() const override { return true; }

private:
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int tapsCompleted_ = 0;
    int touchesDown_ = 0;
    int mostTouchesThisTap_ = 0;
    bool waitingForNextTap_ = false;
    unsigned tapToken_ = 0;
    QPointF firstTapLocation_;
};

} // namespace ui
