/*
 * setUpDialog creates the views and layoutSubviews places them through the stored pointers, so
 * setup has to come first. A tap is decoded and recorded in options_, then updateStates turns the
 * recorded states into the current type and the look of the checkbox row. The delegate is told
 * after that, so it can already read the new grid type from the dialog.
 */
#include "controls/GridDialog.h"

#include "platform/foundation/Bundle.h"

GridDialog::GridDialog(QWidget* parent) : TopToolbarDialog(parent) {}

namespace {
std::string gridIconName(GridType type) {
    switch (type) {
    case GridType::unknown:
        return {};
    case GridType::none:
        return "grid-none";
    case GridType::thirds:
        return "grid-thirds";
    case GridType::grid:
        return "grid-grid";
    case GridType::phi:
        return "grid-phi";
    }
    return {};
}
} // namespace

void GridDialog::setUpDialog() {
    TopToolbarDialog::setUpDialog();
    row_ = ui::make<ui::StackView>();
    row_->setDistribution(ui::StackView::Distribution::fillEqually);
    row_->setSpacing(rowSpacing);
    mainContainer()->addSubview(row_);
    for (GridType type : availableTypes) {
        CustomButton* button = makeDialogButton(rawValue(type), gridIconName(type), title(type),
                                                [this](CustomButton& b) { onButtonTap(b); });
        options_.buttons[type] = button;
        row_->addArrangedSubview(button);
    }
    divider_ = addDivider(*mainContainer());
    levels3DPanel_ = ui::make<ui::View>();
    mainContainer()->addSubview(levels3DPanel_);
    levels3DStateButton_ = ui::make<ToggleButton>();
    levels3DStateButton_->textLabel()->setText(foundation::localized("GridShow3DLevels_STR"));
    levels3DStateButton_->addAction(ui::ControlEvent::valueChanged,
                                    [this](ui::Control&) { on3DLevelsButtonTap(); });
    levels3DPanel_->addSubview(levels3DStateButton_);
}

void GridDialog::layoutSubviews() {
    TopToolbarDialog::layoutSubviews();
    const QRectF panel = mainContainer()->bounds();
    row_->setFrame(QRectF(0, 0, panel.width(), rowHeight));
    divider_->setFrame(QRectF(0, rowHeight, panel.width(), dividerHeight));
    // Pinned to the bottom edge, not to the divider: in a container 150 high it starts at 100,
    // while the divider starts at 90.
    levels3DPanel_->setFrame(QRectF(0, panel.height() - levelsPanelHeight, panel.width(), levelsPanelHeight));
    levels3DStateButton_->setFrame(levels3DPanel_->bounds());
}

// With no state selected, the current type and the checkbox row stay as they were.
void GridDialog::updateStates() {
    options_.updateStates();
    for (const auto& [type, state] : options_.buttonStates) {
        if (state != StateType::selected) continue;
        currentGridType_ = type;
        // Only "none" switches the level's row off.
        const bool live = type != GridType::none;
        // Touches switch at once, while the alpha takes the fade's time to follow.
        levels3DPanel_->setUserInteractionEnabled(live);
        QPointer<ui::View> panel(levels3DPanel_);
        ui::animate(panelFadeDuration, [panel, live] {
            if (panel) panel->setAlpha(live ? 1.0 : deadPanelAlpha);
        });
    }
}

void GridDialog::onButtonTap(CustomButton& button) {
    const std::optional<GridType> type = options_.decode(button);
    if (!type) return;
    // The selection must be recorded first, because updateStates reads it from the button states.
    options_.select(*type);
    updateStates();
    if (delegate_) delegate_->gridTypeSelected(*type);
    if (*type != GridType::none) return;
    levels3DStateButton_->setOff();
    // The delegate hears of the grid first, then of the level going off, both before the dialog
    // hides.
    if (delegate_) delegate_->levels3DChanged(false);
    hideDialog();
}

void GridDialog::on3DLevelsButtonTap() {
    if (delegate_) delegate_->levels3DChanged(levels3DStateButton_->isSelected());
}
