#pragma once
// A continuous pan: begins once the fingers' centroid has moved 10 points,
// reports changed on every move and ended when the last finger lifts.
// Translation is measured from where the fingers went down; velocity is in
// points per second over the last 100 ms of the dispatch clock.

#include "platform/ui/GestureRecognizer.h"

#include <deque>

namespace ui {

class PanGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    static constexpr double hysteresis = 10;
    static constexpr double velocityWindow = 0.1;

    explicit PanGestureRecognizer(Action action = {});

    int minimumNumberOfTouches() const { return minimumTouches_; }
    void setMinimumNumberOfTouches(int touches) { minimumTouches_ = touches < 1 ? 1 : touches; }
    int maximumNumberOfTouches() const { return maximumTouches_; }
    void setMaximumNumberOfTouches(int touches) { maximumTouches_ = touches; }

    /// The distance moved since the fingers went down (or since the last
    /// setTranslation), in points. Views here are not scaled, so it is the
    /// same in every view.
    QPointF translation(const QWidget* view = nullptr) const;
    void setTranslation(QPointF translation, const QWidget* view = nullptr);
    QPointF velocity(const QWidget* view = nullptr) const;

protected:
    void touchesBegan(const Touches& touches) override;
    void touchesMoved(const Touches& touches) override;
    void touchesEnded(const Touches& touches) override;
    void reset() override;
    bool isDiscrete() const override { return false; }

private:
    QPointF currentCentroid() const;
    void rebase();
    void sample();

    int minimumTouches_ = 1;
    int maximumTouches_ = 1 << 20;
    QPointF baseline_;    // centroid the translation is measured from
    QPointF accumulated_; // translation carried over finger changes
    std::deque<std::pair<dispatch::TimePoint, QPointF>> samples_;
};

} // namespace ui
