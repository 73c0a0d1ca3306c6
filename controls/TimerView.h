#pragma once
// The self-timer countdown: one big number in the middle of the viewfinder.
// A new number makes the old one grow to three times its size and fade out
// in 0.25 s before the new one shows. Main thread only.

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

class TimerView : public ui::View {
    Q_OBJECT
public:
    static constexpr double popDuration = 0.25;
    static constexpr double popScale = 3;
    static constexpr int noValue = -1;

    explicit TimerView(QWidget* parent = nullptr);

    ui::Label* timerLabel() const { return timerLabel_; }
    int value() const { return value_; }

    /// Shows a number; -1 clears the view. The same number again does nothing.
    virtual void setValue(int newValue);
    /// What the owner does at the end of a countdown: no number, no text.
    void clear();

    void layoutSubviews() override;

protected:
    void didConstruct() override { setupTimerLabel(); }
    virtual void setupTimerLabel();

private:
    ui::Label* timerLabel_;
    int value_ = noValue;
};
