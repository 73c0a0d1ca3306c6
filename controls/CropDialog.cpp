/*
 * Fills the panel with one button per crop ratio and turns a tap into a choice. options_ maps each
 * type to its button and decides whether a tap counts; only then is the delegate told and the
 * panel hidden.
 */
#include "controls/CropDialog.h"

CropDialog::CropDialog(QWidget* parent) : TopToolbarDialog(parent) {}

void CropDialog::setUpDialog() {
    TopToolbarDialog::setUpDialog();
    row_ = ui::make<ui::StackView>();
    row_->setDistribution(ui::StackView::Distribution::fillEqually);
    row_->setSpacing(rowSpacing);
    mainContainer()->addSubview(row_);
    for (CropType type : availableTypes) {
        CustomButton* button = makeDialogButton(rawValue(type), iconName(type), title(type),
                                                [this](CustomButton& b) { onButtonTap(b); });
        options_.buttons[type] = button;
        row_->addArrangedSubview(button);
    }
}

void CropDialog::layoutSubviews() {
    TopToolbarDialog::layoutSubviews();
    // The row copies the container's bounds, so the base class lays out first. row_ is null until
    // setUpDialog has run.
    row_->setFrame(mainContainer()->bounds());
}

void CropDialog::onButtonTap(CustomButton& button) {
    const std::optional<CropType> type = options_.choose(button);
    // An empty result means the tap chose nothing, so the panel stays open and the delegate hears
    // nothing.
    if (!type) return;
    const CropType chosen = *type;
    if (delegate_) delegate_->cropTypeSelected(chosen);
    hideDialog();
}
