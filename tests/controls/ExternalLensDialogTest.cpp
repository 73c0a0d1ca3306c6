// The external lens dialog: makers, lenses, the choice, turned cells.

#include "tests/controls/DialogFixture.h"

#include "platform/ui/Label.h"
#include "platform/ui/SystemColors.h"

using namespace ui;
using Brand = ExternalLensDialog::ExternalLensBrand;

namespace {

class ExternalLensDialogTest : public DialogFixture {
protected:
    // The dialog is made on the first call and used again by later ones, so a test can show it
    // anew with another stored lens. Storing a lens does not change the maker on show; the reload
    // then draws the row for the stored lens.
    ExternalLensDialog* open(ExternalLensType stored) {
        auto* dialog = dialog_ ? dialog_ : (dialog_ = makeDialog<ExternalLensDialog>());
        dialog->setCurrentLens(stored);
        dialog->lensSelector()->reloadData();
        show(dialog);
        return dialog;
    }

    // The makers count from 1 and the buttons from 0. dialog_ must exist, so open comes first.
    ui::Control* brand(Brand b) { return dialog_->buttons().at(static_cast<std::size_t>(b) - 1); }
    // Gives null when the item has no cell at the moment, as can happen outside the visible part
    // of the row. Scroll there first and check the result.
    LensSelectorCell* cell(int item) {
        return dynamic_cast<LensSelectorCell*>(dialog_->lensSelector()->cellForItem(item));
    }
    // Looks only at visible items, so an empty list says nothing about a marked cell that is
    // scrolled out of view.
    std::vector<int> redCells() {
        std::vector<int> red;
        for (int item : dialog_->lensSelector()->indexesForVisibleItems())
            if (cell(item)->imageView()->tintColor() == SystemColors::red()) red.push_back(item);
        return red;
    }

    ExternalLensDialog* dialog_ = nullptr;
};

TEST_F(ExternalLensDialogTest, TheRowsAndCellsTakeTheirShare) {
    ExternalLensDialog* dialog = open(ExternalLensType::none);
    // 0.3 of the 180-point bottom area for the makers, the rest for lenses.
    EXPECT_DOUBLE_EQ(dialog->brandRowHeight(), 54);
    // The lenses get 180 - 54 = 126 points. A cell is 0.75 * 126 = 94.5 points square, which
    // leaves (126 - 94.5) / 2 = 15.75 above and below it.
    EXPECT_EQ(dialog->lensSelector()->frame(), QRectF(0, 0, 390, 126));
    EXPECT_EQ(dialog->buttons().size(), 3u);
    EXPECT_TRUE(brand(Brand::olloclip)->isSelected());
    // The count includes the None cell, which is item 0.
    EXPECT_EQ(dialog->lensSelector()->numberOfItems(), 15);
    EXPECT_EQ(dialog->lensSelector()->frameForItem(1), QRectF(94.5 + 10, 15.75, 94.5, 94.5));
    LensSelectorCell* none = cell(0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->label()->text(), "None");
    EXPECT_DOUBLE_EQ(none->contentView()->cornerRadius(), 10);
    EXPECT_EQ(none->imageView()->frame().size(), QSizeF(40, 40));
    EXPECT_EQ(redCells(), (std::vector<int>{0}));
}

TEST_F(ExternalLensDialogTest, ALensOfAnotherMakerMarksNoCell) {
    open(ExternalLensType::momentAnamorphic);
    // The row still shows the olloclip lenses, so the stored lens has no cell there to mark.
    EXPECT_TRUE(redCells().empty());
    open(ExternalLensType::olloclipMacro);
    EXPECT_EQ(redCells(), (std::vector<int>{2}));
}

TEST_F(ExternalLensDialogTest, AMakerChangeClearsTheLensAndKeepsTheDialogOpen) {
    ExternalLensDialog* dialog = open(ExternalLensType::olloclipMacro);
    uitest::tapCentre(brand(Brand::olloclip)); // already shown: nothing
    uitest::tapCentre(brand(Brand::loupeSystem));
    // Two taps but one report: the first maker was already on show, and only the real change
    // clears the lens.
    EXPECT_EQ(delegate.calls, (Calls{"lens(1)"}));
    EXPECT_EQ(dialog->externalLensBrand(), Brand::loupeSystem);
    EXPECT_EQ(dialog->currentLens(), ExternalLensType::none);
    EXPECT_EQ(dialog->lensSelector()->numberOfItems(), 4);
    EXPECT_EQ(redCells(), (std::vector<int>{0}));
    EXPECT_TRUE(brand(Brand::loupeSystem)->isSelected());
    EXPECT_FALSE(brand(Brand::olloclip)->isSelected());
    EXPECT_EQ(brand(Brand::loupeSystem)->findChild<Label*>()->textColor(), SystemColors::red());
    EXPECT_EQ(brand(Brand::moment)->findChild<Label*>()->textColor(), SystemColors::white());
    EXPECT_TRUE(isOpen(dialog));
}

TEST_F(ExternalLensDialogTest, ChoosingALensReportsItAndCloses) {
    ExternalLensDialog* dialog = open(ExternalLensType::none);
    uitest::tapCentre(brand(Brand::moment));
    // The change of maker has itself reported a lens. It is dropped here so that the list holds
    // only the choice made below.
    delegate.calls.clear();
    const int anamorphic = 6;
    // Item 6 starts at 6 * 104.5 = 627 points, outside the 390 visible ones, so the row must be
    // scrolled before the cell can be tapped.
    dialog->lensSelector()->setContentOffset(dialog->lensSelector()->maximumContentOffset(), false);
    ASSERT_TRUE(cell(anamorphic));
    uitest::tapCentre(cell(anamorphic));
    EXPECT_EQ(delegate.calls, (Calls{"lens(24)"}));
    EXPECT_FALSE(isOpen(dialog));
    EXPECT_EQ(dialog->currentLens(), ExternalLensType::none) << "the next showing draws the stored lens";
    open(ExternalLensType::momentAnamorphic);
    EXPECT_EQ(redCells(), (std::vector<int>{anamorphic}));
}

TEST_F(ExternalLensDialogTest, TurnedCellsStayTurnedAsTheyComeIntoView) {
    ExternalLensDialog* dialog = open(ExternalLensType::none);
    dialog->rotateCells(M_PI_2);
    for (CollectionViewCell* c : dialog->lensSelector()->visibleCells())
        EXPECT_DOUBLE_EQ(c->contentView()->transform().rotation, M_PI_2);
    // The last cells were out of view when the turn was set: item 14 starts at 14 * 104.5 = 1463
    // points. They have to take on the turn as they appear.
    dialog->lensSelector()->setContentOffset(dialog->lensSelector()->maximumContentOffset(), false);
    EXPECT_NE(cell(14), nullptr);
    for (CollectionViewCell* c : dialog->lensSelector()->visibleCells())
        EXPECT_DOUBLE_EQ(c->contentView()->transform().rotation, M_PI_2);
    // The same holds the other way round: after the turn is undone, no cell that comes back into
    // view may keep the old one.
    dialog->rotateCells(0);
    dialog->lensSelector()->setContentOffset(0, false);
    for (CollectionViewCell* c : dialog->lensSelector()->visibleCells())
        EXPECT_TRUE(c->contentView()->transform().isIdentity());
}

TEST_F(ExternalLensDialogTest, ATouchLightsTheCellAndTheLightFadesAfterTheLift) {
    open(ExternalLensType::none);
    LensSelectorCell* touched = cell(1);
    uitest::press(touched, {40, 40});
    EXPECT_EQ(touched->contentView()->backgroundColor(), LensSelectorCell::touchColor());
    uitest::release(touched, {40, 40});
    // The colour reads as clear at once, since it gives the end of the fade; the fade itself is
    // seen only in the animation log.
    EXPECT_EQ(touched->contentView()->backgroundColor(), QColor(Qt::transparent));
    EXPECT_DOUBLE_EQ(lastAnimationChanging("backgroundColor")->duration, 0.5);
}

} // namespace

TEST_F(ExternalLensDialogTest, TheLensRowShowsWhereItStandsInAMakersLongRow) {
    ExternalLensDialog* dialog = open(ExternalLensType::none);
    ui::CollectionView* row = dialog->lensSelector();
    EXPECT_TRUE(row->showsHorizontalScrollIndicator());
    EXPECT_FALSE(row->showsVerticalScrollIndicator());
    // 15 cells of 94.5 points 10 apart: about 3.7 of them in 390 points.
    EXPECT_NEAR(390 / (94.5 + 10), 3.7, 0.05);
    const QRectF start = row->horizontalScrollIndicatorFrame();
    ASSERT_FALSE(start.isEmpty());
    EXPECT_NEAR(start.left(), 3, 1e-9);
    // The bar's track is 390 points less 3 at each end, so 384. The bar takes the visible share of
    // it: 15 cells and 14 gaps make 1557.5 points, which gives a bar of about 96.
    EXPECT_NEAR(start.width(), 384 * 390 / row->contentWidth(), 1e-9);
    EXPECT_GT(start.top(), row->frameForItem(0).bottom()) << "under the cells";
    // The bar is drawn: the row is clear everywhere else.
    const QImage picture = row->renderImage(1);
    EXPECT_GT(qAlpha(picture.pixel(start.center().toPoint())), 0);
    // Twenty points to the right of the bar, at the same height, nothing may be drawn.
    EXPECT_EQ(qAlpha(picture.pixel(QPoint(static_cast<int>(start.right()) + 20, start.center().y()))), 0);
    row->setContentOffset(row->maximumContentOffset(), false);
    // At the far end the bar stops 3 points short of the edge: 390 - 3 = 387.
    EXPECT_NEAR(row->horizontalScrollIndicatorFrame().right(), 387, 1e-9) << "at the end of the row";
}
