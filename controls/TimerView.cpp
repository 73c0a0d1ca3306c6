/*
 * Shows a countdown number in a label and animates the change from one number to the next. value_
 * takes the new number at once, while the label keeps the old text until the completion handler
 * copies value_ into it, so clear() or a further number may arrive in between.
 */
#include "controls/TimerView.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Font.h"

#include <QPointer>

TimerView::TimerView(QWidget* parent) : ui::View(parent), timerLabel_(new ui::Label()) {}

void TimerView::setupTimerLabel() {
    timerLabel_->ensureConstructed();
    timerLabel_->setFont(ui::font("AvenirNext-Bold", 40));
    timerLabel_->setTextAlignment(Qt::AlignHCenter);
    timerLabel_->setTextColor(Qt::white);
    addSubview(timerLabel_);
}

void TimerView::clear() {
    timerLabel_->setText(QString());
    value_ = noValue;
}

void TimerView::setValue(int newValue) {
    if (newValue == noValue) {
        clear();
        return;
    }
    // The first number after construction or clear() has no old one to pop, so it goes straight
    // into the label.
    if (value_ == noValue) {
        value_ = newValue;
        timerLabel_->setText(QString::number(value_));
        return;
    }
    if (newValue == value_) return;
    // Going from 3 to 2, value_ is 2 from here on while the label still reads 3 during the pop.
    value_ = newValue;
    const ui::Transform start = timerLabel_->transform();
    timerLabel_->setAlpha(1);
    QPointer<TimerView> self(this);
    ui::animate(
        popDuration,
        [self, start] {
            if (!self) return;
            self->timerLabel_->setTransform(start.scaled(popScale, popScale));
            self->timerLabel_->setAlpha(0);
        },
        [self](bool) {
            if (!self) return;
            // The latest number, or nothing when the countdown was cleared
            // meanwhile.
            self->timerLabel_->setText(self->value_ == noValue ? QString() : QString::number(self->value_));
            self->timerLabel_->setTransform(ui::Transform::identity());
            self->timerLabel_->setAlpha(1);
        });
}

void TimerView::layoutSubviews() {
    const QRectF b = bounds();
    // In bounds 200 high, a text 50 high gets y = 100 - 25 = 75.
    const double h = std::max(0.0, timerLabel_->intrinsicContentSize().height());
    timerLabel_->setFrame(QRectF(0, b.center().y() - h / 2, b.width(), h));
}
