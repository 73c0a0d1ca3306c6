#pragma once
// The white-balance panel over the bottom toolbar: five light presets in the
// upper row; the grey card and the tint slider in the lower one. A preset
// sends its temperature and leaves the panel open; the grey card sends -1
// and closes it; the slider sends each new whole tint. It never opens with a
// preset marked. Main thread only.

#include "controls/BottomToolbarDialog.h"
#include "controls/DialogButtons.h"
#include "controls/options/WhiteBalanceType.h"
#include "controls/SliderPanel.h"
#include "platform/ui/StackView.h"

#include <vector>

class WhiteBalanceDialogDelegate {
public:
    virtual ~WhiteBalanceDialogDelegate() = default;
    /// Kelvins of a preset, or -1 for the grey card.
    virtual void whiteBalanceTypeSelected(int temperature) = 0;
    /// -150 to 150.
    virtual void tintChanged(int tint) = 0;
};

class WhiteBalanceDialog : public BottomToolbarDialog {
    Q_OBJECT
public:
    static constexpr int tintMin = -150;
    static constexpr int tintMax = 150;
    static constexpr double grayCardWidthFraction = 0.2;

    explicit WhiteBalanceDialog(QWidget* parent = nullptr);

    const std::vector<WhiteBalanceType> availableTypes{
        WhiteBalanceType::shade, WhiteBalanceType::cloudy, WhiteBalanceType::daylight,
        WhiteBalanceType::fluorescent, WhiteBalanceType::tungsten};

    /// The temperature a choice sends: -1 for the grey card and unknown.
    static int temperature(WhiteBalanceType type);
    static std::string iconName(WhiteBalanceType type);

    WhiteBalanceDialogDelegate* delegate() const { return delegate_; }
    void setDelegate(WhiteBalanceDialogDelegate* delegate) { delegate_ = delegate; }

    /// The preset buttons (not the grey card).
    const std::map<WhiteBalanceType, CustomButton*>& buttons() const { return options_.buttons; }
    const std::map<WhiteBalanceType, StateType>& buttonStates() const { return options_.buttonStates; }
    void setButtonStates(std::map<WhiteBalanceType, StateType> states) {
        options_.buttonStates = std::move(states);
    }
    WhiteBalanceType currentWhiteBalanceType() const { return currentWhiteBalanceType_; }
    CustomButton* grayCardButton() const { return grayCardButton_; }

    SliderPanel* tintPanel() const { return tintPanel_; }
    ui::Slider* tintSlider() const { return tintPanel_->slider(); }
    int tintCurrent() const { return tintPanel_->current(); }
    /// Sets the tint and the slider without reporting it; clamped to the range.
    void setTintCurrent(int tint) { tintPanel_->setCurrent(tint); }

    void setUpDialog() override;
    void layoutSubviews() override;

    void resetStates() { options_.resetStates(); }
    void updateStates();
    void rotateButtons(double angle);
    void onButtonTap(CustomButton& button);

private:
    ui::StackView* row_ = nullptr;
    ui::ImageView* divider_ = nullptr;
    CustomButton* grayCardButton_ = nullptr;
    SliderPanel* tintPanel_ = nullptr;
    DialogButtons<WhiteBalanceType> options_;
    WhiteBalanceType currentWhiteBalanceType_ = WhiteBalanceType::unknown;
    WhiteBalanceDialogDelegate* delegate_ = nullptr;
};
