/*
 * Lets the user choose a flash mode or the torch, and set the torch level. A tap goes through
 * onButtonTap(), which records the choice in options_, refreshes the looks and then tells the
 * delegate. updateStates() derives both currentFlashType_ and the slider row's liveness from the
 * stored states, so it must run after they change.
 */
#include "controls/FlashDialog.h"

FlashDialog::FlashDialog(QWidget* parent) : BottomToolbarDialog(parent) {}

void FlashDialog::setUpDialog() {
    BottomToolbarDialog::setUpDialog();
    row_ = ui::make<ui::StackView>();
    row_->setDistribution(ui::StackView::Distribution::fillEqually);
    row_->setSpacing(rowSpacing);
    mainContainer()->addSubview(row_);
    for (FlashType type : availableTypes) {
        CustomButton* button = makeDialogButton(rawValue(type), iconName(type), title(type),
                                                [this](CustomButton& b) { onButtonTap(b); });
        options_.buttons[type] = button;
        row_->addArrangedSubview(button);
    }
    divider_ = addDivider(*mainContainer());
    torchLevelPanel_ = ui::make<SliderPanel>(torchLevelMin, torchLevelMax, torchLevelMax, "torch-level-min",
                                             "torch-level-max");
    torchLevelPanel_->setOnChange([this](int level) {
        if (delegate_) delegate_->torchLevelChanged(level);
    });
    // Dead until the torch is chosen.
    torchLevelPanel_->setAlpha(deadPanelAlpha);
    torchLevelPanel_->setUserInteractionEnabled(false);
    mainContainer()->addSubview(torchLevelPanel_);
}

void FlashDialog::layoutSubviews() {
    BottomToolbarDialog::layoutSubviews();
    const QRectF panel = mainContainer()->bounds();
    // Both rows get this height, one measured from the top and one from the bottom, so any height
    // left over lies between them.
    const double row = halfContainerHeight();
    row_->setFrame(QRectF(0, 0, panel.width(), row));
    divider_->setFrame(QRectF(0, row, panel.width(), dividerHeight));
    torchLevelPanel_->setFrame(QRectF(0, panel.height() - row, panel.width(), row));
}

void FlashDialog::updateStates() {
    options_.updateStates();
    bool anySelected = false;
    for (const auto& [type, state] : options_.buttonStates) {
        if (state != StateType::selected) continue;
        anySelected = true;
        // When nothing is selected this keeps its earlier value, which is why the test below needs
        // anySelected too. If several were selected, the last in map order would win.
        currentFlashType_ = type;
    }
    // With no mode selected the level cannot apply to anything: the row stays
    // dimmed and dead rather than keeping a torch look from before.
    const bool live = anySelected && currentFlashType_ == FlashType::torchOn;
    torchLevelPanel_->setUserInteractionEnabled(live);
    QPointer<ui::View> panel(torchLevelPanel_);
    ui::animate(panelFadeDuration, [panel, live] {
        if (panel) panel->setAlpha(live ? 1.0 : deadPanelAlpha);
    });
}

void FlashDialog::onButtonTap(CustomButton& button) {
    // Must come before select(), which would insert a state for an option that has none, and
    // enableButtons() would then offer it.
    if (!button.isEnabled()) return;
    const std::optional<FlashType> type = options_.decode(button);
    if (!type) return;
    options_.select(*type);
    // Runs before the delegate call, so a delegate that asks for currentFlashType() already gets
    // the new mode.
    updateStates();
    if (delegate_) delegate_->flashTypeSelected(*type);
    if (*type != FlashType::torchOn) hideDialog();
}
