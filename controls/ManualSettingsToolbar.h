#pragma once
// The top row of the bottom toolbar: five equal buttons for white balance,
// ISO, exposure bias, shutter speed and focus, each with its value written
// above its icon. Every gesture goes to the delegate; the owner writes the
// value texts and restyles the buttons. Main thread only.
//
// Create it with ui::make<ManualSettingsToolbar>().

#include "controls/CustomButton.h"
#include "controls/ManualSettingsToolbarDelegate.h"
#include "controls/options/ManualSettingType.h"
#include "controls/options/SettingStateType.h"
#include "platform/ui/StackView.h"

#include <memory>
#include <optional>
#include <string>

class ManualSettingsToolbar : public ui::View {
    Q_OBJECT
public:
    static constexpr double buttonSpacing = 3;
    static constexpr double labelFontSize = 12;
    static constexpr double selectedBorderWidth = 0.7;

    explicit ManualSettingsToolbar(QWidget* parent = nullptr);

    std::weak_ptr<ManualSettingsToolbarDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<ManualSettingsToolbarDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    ui::StackView* stackView() const { return stackView_; }
    CustomButton* wbButton() const { return wbButton_; }
    CustomButton* isoButton() const { return isoButton_; }
    CustomButton* evButton() const { return evButton_; }
    CustomButton* shutterButton() const { return shutterButton_; }
    CustomButton* focusButton() const { return focusButton_; }
    /// The button of a manual setting; null for unknown and the tint.
    CustomButton* button(ManualSettingType type) const;

    ManualSettingType currentSetting() const { return currentSetting_; }
    void setCurrentSetting(ManualSettingType type) { currentSetting_ = type; }

    /// The shutter text of a denominator (exposure 1/value s): "1/250",
    /// "1/2.5", "1"; nothing for a value that is not a finite positive
    /// denominator whose tenfold fits a 64-bit integer.
    static std::optional<std::string> shutterString(float value);
    /// The lens position (0 to 1) in hundredths, cut toward zero: "37" for
    /// 0.375; nothing for a value that is not finite, is negative or whose
    /// hundredfold does not fit an int.
    static std::optional<std::string> focusString(float value);

    /// Write the button texts; a value without a text leaves the old one.
    virtual void shutterText(float value);
    virtual void focusText(float value);

    /// Sets (never adds to) the rotation of each button's content.
    void rotateButtons(double angle);

    /// The look of `state` on `button`: icon, tint, label colour, background
    /// and border. The button is enabled exactly when the state is not
    /// disabled; a disabled one still reports its gestures (the delegate
    /// decides what they do). The type styled selected becomes the current
    /// setting.
    void styleButton(CustomButton& button, ManualSettingType type, SettingStateType state);

    void layoutSubviews() override;

protected:
    void didConstruct() override { setupViews(); }
    virtual void setupViews();
    virtual void setupLayout();
    virtual void setupWhiteBalanceButton();
    virtual void setupIsoButton();
    virtual void setupEvButton();
    virtual void setupShutterButton();
    virtual void setupFocusButton();

private:
    using Call = void (ManualSettingsToolbarDelegate::*)();
    void setupButton(CustomButton* button, const char* icon, const char* text, Call tapped, Call doubleTapped,
                     Call longPressed);
    CustomButton::Action send(Call call);
    void setupDisabledButtonGestures();
    /// The disabled button the touch began on, if any.
    CustomButton* disabledButtonUnder(const ui::Touch& touch) const;

    std::weak_ptr<ManualSettingsToolbarDelegate> delegate_;
    ui::StackView* stackView_;
    CustomButton* wbButton_;
    CustomButton* isoButton_;
    CustomButton* evButton_;
    CustomButton* shutterButton_;
    CustomButton* focusButton_;
    ManualSettingType currentSetting_ = ManualSettingType::unknown;
};
