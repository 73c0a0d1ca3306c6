#pragma once
// The crop panel under the top toolbar: one row of the four crop ratios.
// The current ratio is drawn selected; ratios the camera does not offer now
// are dimmed and cannot be chosen. Any choice goes to the delegate and
// closes the panel. Main thread only.

#include "controls/DialogButtons.h"
#include "controls/options/CropType.h"
#include "controls/TopToolbarDialog.h"
#include "platform/ui/StackView.h"

#include <vector>

class CropDialogDelegate {
public:
    virtual ~CropDialogDelegate() = default;
    virtual void cropTypeSelected(CropType type) = 0;
};

class CropDialog : public TopToolbarDialog {
    Q_OBJECT
public:
    static constexpr double panelHeight = 90;
    static constexpr double rowSpacing = 3;

    explicit CropDialog(QWidget* parent = nullptr);

    /// 1:1 stands before 3:2.
    const std::vector<CropType> availableTypes{CropType::crop_4x3, CropType::crop_16x9, CropType::crop_1x1,
                                               CropType::crop_3x2};

    /// Not owned: the interface controller outlives its dialogs.
    CropDialogDelegate* delegate() const { return delegate_; }
    void setDelegate(CropDialogDelegate* delegate) { delegate_ = delegate; }

    const std::map<CropType, CustomButton*>& buttons() const { return options_.buttons; }
    const std::map<CropType, StateType>& buttonStates() const { return options_.buttonStates; }
    /// Written whole by the screen before each showing.
    void setButtonStates(std::map<CropType, StateType> states) { options_.buttonStates = std::move(states); }

    double containerHeight() const override { return panelHeight; }
    void setUpDialog() override;
    void layoutSubviews() override;

    void enableButtons() { options_.enableButtons(); }
    void updateStates() { options_.updateStates(); }
    void resetStates() { options_.resetStates(); }
    void rotateButtons(double angle) { options_.rotateButtons(angle); }
    void onButtonTap(CustomButton& button);

private:
    ui::StackView* row_ = nullptr;
    DialogButtons<CropType> options_;
    CropDialogDelegate* delegate_ = nullptr;
};
