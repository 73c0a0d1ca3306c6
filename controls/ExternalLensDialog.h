#pragma once
// The clip-on lens panel over the bottom toolbar: a scrolling row of the
// chosen maker's lenses (none first) above a row of the three makers. A lens
// goes to the delegate and closes the panel; a new maker clears the stored
// lens (the delegate hears none) and keeps the panel open. The maker starts
// as olloclip at every start. Main thread only.

#include "controls/BottomToolbarDialog.h"
#include "controls/LensSelectorCell.h"
#include "controls/options/ExternalLensType.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/StackView.h"

#include <vector>

class ExternalLensDialogDelegate {
public:
    virtual ~ExternalLensDialogDelegate() = default;
    virtual void externalLensSelected(ExternalLensType lens) = 0;
};

class ExternalLensDialog : public BottomToolbarDialog,
                           public ui::CollectionViewDataSource,
                           public ui::CollectionViewDelegate {
    Q_OBJECT
public:
    enum class ExternalLensBrand : int { olloclip = 1, loupeSystem = 2, moment = 3 };

    static constexpr double padBrandRowHeight = 54;
    static constexpr double phoneBrandRowFraction = 0.3;
    static constexpr double cellSideFraction = 0.75;
    static constexpr const char* cellID = "LensSelectorCell";

    explicit ExternalLensDialog(QWidget* parent = nullptr);

    ExternalLensDialogDelegate* delegate() const { return delegate_; }
    void setDelegate(ExternalLensDialogDelegate* delegate) { delegate_ = delegate; }

    ui::CollectionView* lensSelector() const { return lensSelector_; }
    /// The maker buttons, in maker order; the selected one is the shown maker.
    const std::vector<ui::Control*>& buttons() const { return buttons_; }
    ExternalLensBrand externalLensBrand() const { return externalLensBrand_; }
    /// The current maker's lenses, none first.
    std::vector<ExternalLensType> lenses() const;

    ExternalLensType currentLens() const { return currentLens_; }
    /// The screen sets it and then reloads the lens row.
    void setCurrentLens(ExternalLensType lens) { currentLens_ = lens; }

    double brandRowHeight() const;

    void setUpDialog() override;
    void layoutSubviews() override;

    void brandButtonPressed(ui::Control& button);
    /// Turns the lens cells in view now and those that come into view later.
    void rotateCells(double angle);

    // The lens row's data source and delegate.
    int numberOfItems(ui::CollectionView& view) override;
    ui::CollectionViewCell* cellForItem(ui::CollectionView& view, int item) override;
    QSizeF sizeForItem(ui::CollectionView& view, int item) override;
    void willDisplay(ui::CollectionView& view, ui::CollectionViewCell& cell, int item) override;
    void didSelectItem(ui::CollectionView& view, int item) override;

private:
    void markSelectedBrand();

    ui::CollectionView* lensSelector_ = nullptr;
    ui::StackView* brandRow_ = nullptr;
    ui::ImageView* divider_ = nullptr;
    std::vector<ui::Control*> buttons_;
    ExternalLensType currentLens_ = ExternalLensType::none;
    ui::Transform cellTransform_;
    ExternalLensBrand externalLensBrand_ = ExternalLensBrand::olloclip;
    ExternalLensDialogDelegate* delegate_ = nullptr;
};
