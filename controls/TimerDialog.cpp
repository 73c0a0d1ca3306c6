/*
 * Offers the timer choices as two rows of equally wide buttons with a divider between them.
 * makeRow records each button in options_ under its type, and onButtonTap uses options_ to turn a
 * tapped button back into a type for the delegate.
 */
#include "controls/TimerDialog.h"

TimerDialog::TimerDialog(QWidget* parent) : BottomToolbarDialog(parent) {}

ui::StackView* TimerDialog::makeRow(const std::vector<TimerType>& types) {
    auto* row = ui::make<ui::StackView>();
    row->setDistribution(ui::StackView::Distribution::fillEqually);
    row->setSpacing(rowSpacing);
    mainContainer()->addSubview(row);
    for (TimerType type : types) {
        CustomButton* button = makeDialogButton(rawValue(type), iconName(type), title(type),
                                                [this](CustomButton& b) { onButtonTap(b); });
        options_.buttons[type] = button;
        row->addArrangedSubview(button);
    }
    return row;
}

// The base class sets up first, since the rows and the divider go into its container.
void TimerDialog::setUpDialog() {
    BottomToolbarDialog::setUpDialog();
    topRow_ = makeRow(availableTopTypes);
    bottomRow_ = makeRow(availableBottomTypes);
    divider_ = addDivider(*mainContainer());
}

// In a panel 121 high with a half height of 60, the rows span 0 to 60 and 61 to 121, and the
// divider starts at 60.
void TimerDialog::layoutSubviews() {
    BottomToolbarDialog::layoutSubviews();
    const QRectF panel = mainContainer()->bounds();
    const double row = halfContainerHeight();
    topRow_->setFrame(QRectF(0, 0, panel.width(), row));
    bottomRow_->setFrame(QRectF(0, panel.height() - row, panel.width(), row));
    divider_->setFrame(QRectF(0, row, panel.width(), dividerHeight));
}

// If choose returns no type, the delegate hears nothing and the dialog stays open.
void TimerDialog::onButtonTap(CustomButton& button) {
    const std::optional<TimerType> type = options_.choose(button);
    if (!type) return;
    const TimerType chosen = *type;
    if (delegate_) delegate_->timerTypeSelected(chosen);
    hideDialog();
}
