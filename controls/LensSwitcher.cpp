/*
 * Creates five buttons once and afterwards only hides, shows and restyles them. One index ties a
 * device type to its button, text and accessor. setupButtons() fills buttons_ through
 * didConstruct(), and setLenses() and rotateButtons() dereference those pointers unchecked, so
 * both need a finished object. A tap goes straight to the delegate; the highlight moves when
 * setLenses() is called with the new current lens.
 */
#include "controls/LensSwitcher.h"

#include "core/DeviceModel.h"
#include "platform/ui/Font.h"

#include <algorithm>
#include <cmath>

namespace {

using capture::DeviceType;

// This order is the index used by buttons_, label() and the named accessors, so an entry cannot
// move without changing those too.
constexpr std::array<DeviceType, 5> buttonTypes{
    DeviceType::builtInUltraWideCamera, DeviceType::builtInWideAngleCamera,
    DeviceType::builtInTelephotoCamera, DeviceType::builtInDualWideCamera, DeviceType::builtInDualCamera};

} // namespace

QString LensSwitcher::teleCameraLabel(const std::string& model) {
    if (model == "iPhone 12 Pro Max") return "2.5";
    if (model == "iPhone 13 Pro Max" || model == "iPhone 13 Pro" || model == "iPhone 14 Pro" ||
        model == "iPhone 14 Pro Max" || model == "iPhone 15 Pro")
        return "3";
    // Whole names are compared, so this model is not caught by the "iPhone 15 Pro" test above.
    if (model == "iPhone 15 Pro Max") return "5";
    // Every model not named above, the newer Pro models among them.
    return "2";
}

double LensSwitcher::width(int lensCount) {
    // One margin between neighbours and one at each end: 3 lenses give 40 * 3 + 4 * 3 = 132.
    return buttonSize * lensCount + (lensCount + 1) * margin;
}

LensSwitcher::LensSwitcher(QWidget* parent) : ui::View(parent) {}

CustomButton* LensSwitcher::button(capture::DeviceType type) const {
    for (std::size_t i = 0; i < buttonTypes.size(); ++i)
        if (buttonTypes[i] == type) return buttons_[i];
    return nullptr;
}

QString LensSwitcher::label(std::size_t index) const {
    switch (index) {
    case 0:
        return ".5";
    case 1:
    case 3:
        return "1";
    default:
        return teleCameraLabel_;
    }
}

QString LensSwitcher::currentText(std::size_t index) const {
    const QString sign = QString::fromUtf8(multiplicationSign);
    // Only the ultra-wide text gains a zero: ".5" in the normal look becomes "0.5×" in the
    // selected one.
    return (index == 0 ? "0" : "") + label(index) + sign;
}

void LensSwitcher::setupButtons() {
    // Read before the loop, since the texts of buttons 2 and 4 are built from it.
    teleCameraLabel_ = teleCameraLabel(UIDevice::modelName(UIDevice::currentModel()));
    // floor((40 + 6) / 2) = 23, half the height of 46, which makes the ends semicircles.
    setCornerRadius(std::floor((buttonSize + 2 * margin) / 2));
    setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.2f));
    stackView_ = ui::make<ui::StackView>();
    stackView_->setAxis(ui::StackView::Axis::horizontal);
    stackView_->setAlignment(ui::StackView::Alignment::center);
    stackView_->setSpacing(margin);
    stackView_->setDistribution(ui::StackView::Distribution::equalCentering);
    addSubview(stackView_);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto* button = ui::make<CustomButton>();
        styleButton(*button, currentText(i), 0);
        const DeviceType type = buttonTypes[i];
        // The type is captured by value because the loop variable is gone when a tap comes.
        // delegate_ is read at the tap, so it may be set later; being a raw pointer, it must
        // outlive the switcher or be reset to null.
        button->setSingleTapAction([this, type](CustomButton&) {
            if (delegate_) delegate_->lensSelected(type);
        });
        buttons_[i] = button;
        stackView_->addArrangedSubview(button);
    }
}

void LensSwitcher::styleButton(CustomButton& button, const QString& text, int tag) {
    button.setTag(tag);
    button.setHidden(false);
    button.setTintColor(Qt::white);
    button.textLabel()->setText(text);
    button.textLabel()->setTextAlignment(Qt::AlignHCenter);
    button.textLabel()->setTextColor(Qt::white);
    button.textLabel()->setFont(ui::font("AvenirNext-Regular", 12));
    button.setCornerRadius(buttonSize / 2);
    button.contentView()->setBackgroundColor(selectedLensBackgroundColor());
    button.contentView()->setBorderWidth(1);
    button.contentView()->setCornerRadius(buttonSize / 2);
    button.setFrame(QRectF(0, 0, buttonSize, buttonSize));
}

void LensSwitcher::setSelectedLook(CustomButton& button, const QString& text) {
    button.textLabel()->setFont(ui::font("AvenirNext-Medium", 12));
    button.textLabel()->setText(text);
    button.contentView()->setBackgroundColor(selectedLensBackgroundColor());
    button.contentView()->setBorderColor(Qt::white);
}

void LensSwitcher::setNormalLook(CustomButton& button, const QString& text) {
    button.textLabel()->setFont(ui::font("AvenirNext-Regular", 12));
    button.textLabel()->setText(text);
    button.contentView()->setBackgroundColor(nonSelectedLensBackgroundColor());
    button.contentView()->setBorderColor(Qt::transparent);
}

void LensSwitcher::setLenses(const std::vector<capture::DeviceType>& lenses, capture::DeviceType current) {
    // The width counts entries while buttons are matched by type, so the list should hold distinct
    // types from buttonTypes.
    requestedWidth_ = width(static_cast<int>(lenses.size()));
    invalidateIntrinsicContentSize();
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        CustomButton& button = *buttons_[i];
        // Buttons appear in the order of buttonTypes, whatever the order of the list. If current
        // is not in the list, no button gets the selected look.
        const bool offered = std::find(lenses.begin(), lenses.end(), buttonTypes[i]) != lenses.end();
        button.setHidden(!offered);
        if (!offered) continue;
        if (buttonTypes[i] == current)
            setSelectedLook(button, currentText(i));
        else
            setNormalLook(button, label(i));
    }
    setNeedsLayout();
}

void LensSwitcher::rotateButtons(double angle) {
    for (CustomButton* button : buttons_)
        button->contentView()->setTransform(ui::Transform::makeRotation(angle));
}

void LensSwitcher::layoutSubviews() {
    const QRectF b = bounds();
    // The max keeps the width from going negative while the view is narrower than its two margins.
    stackView_->setFrame(QRectF(margin, 0, std::max(0.0, b.width() - 2 * margin), b.height()));
}
