/*
 * Builds the panel's buttons and tint slider and turns a tapped type into a temperature for the
 * delegate. Preset buttons and the grey card share onButtonTap(), which updates the states,
 * reports the temperature and then decides whether to close. The tint takes its own path, from the
 * slider panel's change callback straight to the delegate.
 */
#include "controls/WhiteBalanceDialog.h"

#include "platform/foundation/Bundle.h"

WhiteBalanceDialog::WhiteBalanceDialog(QWidget* parent) : BottomToolbarDialog(parent) {}

int WhiteBalanceDialog::temperature(WhiteBalanceType type) {
    switch (type) {
    case WhiteBalanceType::unknown:
    case WhiteBalanceType::grayCard:
        return -1;
    case WhiteBalanceType::shade:
        return 7000;
    case WhiteBalanceType::cloudy:
        return 6000;
    case WhiteBalanceType::daylight:
        return 5200;
    case WhiteBalanceType::fluorescent:
        return 4000;
    case WhiteBalanceType::tungsten:
        return 3200;
    }
    // The switch has no default and names the known types; this line answers for a value outside
    // them.
    return -1;
}

std::string WhiteBalanceDialog::iconName(WhiteBalanceType type) {
    switch (type) {
    case WhiteBalanceType::unknown:
        return {};
    case WhiteBalanceType::grayCard:
        return "white-balance-greycard";
    case WhiteBalanceType::shade:
        return "white-balance-shade";
    case WhiteBalanceType::cloudy:
        return "white-balance-cloudy";
    case WhiteBalanceType::daylight:
        return "white-balance-daylight";
    case WhiteBalanceType::fluorescent:
        return "white-balance-fluorescent";
    case WhiteBalanceType::tungsten:
        return "white-balance-tungsten";
    }
    return {};
}

void WhiteBalanceDialog::setUpDialog() {
    BottomToolbarDialog::setUpDialog();
    row_ = ui::make<ui::StackView>();
    row_->setDistribution(ui::StackView::Distribution::fillEqually);
    mainContainer()->addSubview(row_);
    for (WhiteBalanceType type : availableTypes) {
        CustomButton* button = makeDialogButton(rawValue(type), iconName(type), title(type),
                                                [this](CustomButton& b) { onButtonTap(b); });
        options_.buttons[type] = button;
        row_->addArrangedSubview(button);
    }
    divider_ = addDivider(*mainContainer());
    // The grey card is kept out of options_.buttons, so whatever walks that map misses it and it
    // needs its own handling, as in rotateButtons(). Its tag is set the way the presets pass
    // theirs, from the raw value.
    grayCardButton_ = ui::make<CustomButton>();
    grayCardButton_->setTag(rawValue(WhiteBalanceType::grayCard));
    grayCardButton_->imageView()->setImage(ui::Image::named(iconName(WhiteBalanceType::grayCard)));
    grayCardButton_->textLabel()->setText(foundation::localized("WhiteBalanceTypeGreyCard"));
    grayCardButton_->setLabelPosition(CustomButton::LabelPosition::bottom);
    grayCardButton_->setSingleTapAction([this](CustomButton& b) { onButtonTap(b); });
    mainContainer()->addSubview(grayCardButton_);
    tintPanel_ = ui::make<SliderPanel>(tintMin, tintMax, 0, "tint-min", "tint-max");
    tintPanel_->setOnChange([this](int tint) {
        // The delegate is read on each change, so it may be set after the dialog is built; with
        // none set, the change goes unreported.
        if (delegate_) delegate_->tintChanged(tint);
    });
    mainContainer()->addSubview(tintPanel_);
}

void WhiteBalanceDialog::layoutSubviews() {
    BottomToolbarDialog::layoutSubviews();
    const QRectF panel = mainContainer()->bounds();
    const double row = halfContainerHeight();
    row_->setFrame(QRectF(0, 0, panel.width(), row));
    divider_->setFrame(QRectF(0, row, panel.width(), dividerHeight));
    // In a panel 400 wide the grey card takes 0.2 * 400 = 80 and the tint slider the remaining
    // 320. The lower row is measured up from the panel's bottom edge.
    const double cardWidth = grayCardWidthFraction * panel.width();
    grayCardButton_->setFrame(QRectF(0, panel.height() - row, cardWidth, row));
    tintPanel_->setFrame(QRectF(cardWidth, panel.height() - row, panel.width() - cardWidth, row));
}

void WhiteBalanceDialog::updateStates() {
    options_.updateStates();
    // With no entry selected, the current type keeps its earlier value; with several, the last in
    // the map's key order wins.
    for (const auto& [type, state] : options_.buttonStates)
        if (state == StateType::selected) currentWhiteBalanceType_ = type;
}

void WhiteBalanceDialog::rotateButtons(double angle) {
    options_.rotateButtons(angle);
    grayCardButton_->contentView()->setTransform(ui::Transform::makeRotation(angle));
}

void WhiteBalanceDialog::onButtonTap(CustomButton& button) {
    const std::optional<WhiteBalanceType> type = options_.decode(button);
    // A button that decodes to no type changes nothing and reports nothing.
    if (!type) return;
    options_.select(*type);
    updateStates();
    // A tap on daylight reports 5200 and leaves the panel open, while the grey card reports -1 and
    // goes on to hideDialog(). The states are updated before this call, so the delegate finds them
    // in place, and they are updated even when no delegate is set.
    if (delegate_) delegate_->whiteBalanceTypeSelected(temperature(*type));
    if (*type == WhiteBalanceType::grayCard) hideDialog();
}
