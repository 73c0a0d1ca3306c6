#pragma once
// The flash panel over the bottom toolbar: the three flash modes and the
// torch in the upper row, the torch-level slider in the lower one. Modes the
// device does not offer now are dimmed and cannot be chosen. The slider row
// is live only while the torch is the chosen mode. Every choice but the
// torch closes the panel. Main thread only.

#include "controls/BottomToolbarDialog.h"
#include "controls/DialogButtons.h"
#include "controls/options/FlashType.h"
#include "controls/SliderPanel.h"
#include "platform/ui/StackView.h"

#include <vector>

class FlashDialogDelegate {
public:
    virtual ~FlashDialogDelegate() = default;
    virtual void flashTypeSelected(FlashType type) = 0;
    /// 0 to 100.
    virtual void torchLevelChanged(int level) = 0;
};

class FlashDialog : public BottomToolbarDialog {
    Q_OBJECT
public:
    static constexpr double rowSpacing = 3;
    static constexpr double panelFadeDuration = 0.25;
    static constexpr double deadPanelAlpha = 0.3;
    static constexpr int torchLevelMin = 0;
    static constexpr int torchLevelMax = 100;

    explicit FlashDialog(QWidget* parent = nullptr);

    /// torchOff has no button.
    const std::vector<FlashType> availableTypes{FlashType::flashAuto, FlashType::flashOn, FlashType::flashOff,
                                                FlashType::torchOn};

    FlashDialogDelegate* delegate() const { return delegate_; }
    void setDelegate(FlashDialogDelegate* delegate) { delegate_ = delegate; }

    const std::map<FlashType, CustomButton*>& buttons() const { return options_.buttons; }
    const std::map<FlashType, StateType>& buttonStates() const { return options_.buttonStates; }
    void setButtonStates(std::map<FlashType, StateType> states) { options_.buttonStates = std::move(states); }
    FlashType currentFlashType() const { return currentFlashType_; }

    SliderPanel* torchLevelPanel() const { return torchLevelPanel_; }
    ui::Slider* torchLevelSlider() const { return torchLevelPanel_->slider(); }
    int torchLevelCurrent() const { return torchLevelPanel_->current(); }
    /// Sets the level and the slider without reporting it; clamped to 0…100.
    void setTorchLevelCurrent(int level) { torchLevelPanel_->setCurrent(level); }

    void setUpDialog() override;
    void layoutSubviews() override;

    void enableButtons() { options_.enableButtons(); }
    void resetStates() { options_.resetStates(); }
    void updateStates();
    void rotateButtons(double angle) { options_.rotateButtons(angle); }
    void onButtonTap(CustomButton& button);

private:
    ui::StackView* row_ = nullptr;
    ui::ImageView* divider_ = nullptr;
    SliderPanel* torchLevelPanel_ = nullptr;
    DialogButtons<FlashType> options_;
    FlashType currentFlashType_ = FlashType::unknown;
    FlashDialogDelegate* delegate_ = nullptr;
};
