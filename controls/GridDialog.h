#pragma once
// The grid panel under the top toolbar: the four viewfinder grids in one
// row and, below a divider, the 3D-level checkbox. A grid choice and every
// change of the checkbox go to the delegate. "None" also switches the level
// off and closes the panel; the other grids leave it open. The checkbox row
// is dimmed and dead while the grid is none. Main thread only.

#include "controls/DialogButtons.h"
#include "controls/options/GridType.h"
#include "controls/ToggleButton.h"
#include "controls/TopToolbarDialog.h"
#include "platform/ui/StackView.h"

#include <vector>

class GridDialogDelegate {
public:
    virtual ~GridDialogDelegate() = default;
    virtual void gridTypeSelected(GridType type) = 0;
    virtual void levels3DChanged(bool isOn) = 0;
};

class GridDialog : public TopToolbarDialog {
    Q_OBJECT
public:
    static constexpr double rowHeight = 90;
    static constexpr double levelsPanelHeight = 50;
    static constexpr double rowSpacing = 3;
    static constexpr double panelFadeDuration = 0.25;
    static constexpr double deadPanelAlpha = 0.3;

    explicit GridDialog(QWidget* parent = nullptr);

    const std::vector<GridType> availableTypes{GridType::none, GridType::thirds, GridType::grid,
                                               GridType::phi};

    GridDialogDelegate* delegate() const { return delegate_; }
    void setDelegate(GridDialogDelegate* delegate) { delegate_ = delegate; }

    const std::map<GridType, CustomButton*>& buttons() const { return options_.buttons; }
    const std::map<GridType, StateType>& buttonStates() const { return options_.buttonStates; }
    void setButtonStates(std::map<GridType, StateType> states) { options_.buttonStates = std::move(states); }
    GridType currentGridType() const { return currentGridType_; }
    ui::View* levels3DPanel() const { return levels3DPanel_; }
    ToggleButton* levels3DStateButton() const { return levels3DStateButton_; }
    ui::ImageView* divider() const { return divider_; }

    void setUpDialog() override;
    void layoutSubviews() override;

    void updateStates();
    void resetStates() { options_.resetStates(); }
    /// The checkbox keeps its orientation.
    void rotateButtons(double angle) { options_.rotateButtons(angle); }
    void onButtonTap(CustomButton& button);
    void on3DLevelsButtonTap();

private:
    ui::StackView* row_ = nullptr;
    ui::ImageView* divider_ = nullptr;
    ui::View* levels3DPanel_ = nullptr;
    ToggleButton* levels3DStateButton_ = nullptr;
    DialogButtons<GridType> options_;
    GridType currentGridType_ = GridType::unknown;
    GridDialogDelegate* delegate_ = nullptr;
};
