/*
 * Checks the depth panel alone, with no photo library or effect behind it. The fixture builds a
 * panel of 390 by 80, lays it out and gives it a delegate that notes each call as a word, so a
 * test can compare the whole sequence. Tests act through the setters, the picker callback or the
 * buttons, then read back the aperture, dial position, label, tints and frames. The last test
 * paints the panel into an image and measures what share of a control's pixels has the expected
 * colour.
 */
#include "controls/RyxPickerCollectionView.h"
#include "MediaBrowser/PreviewControllerPortraitView.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/ui/SystemColors.h"
#include "PortraitTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct RecordingDelegate : PreviewControllerPortraitViewDelegate {
    std::vector<std::string> calls;
    void apertureChanged() override { calls.push_back("aperture"); }
    void renderPortraitEffect(bool useMatte) override { calls.push_back(useMatte ? "matte" : "depth"); }
    void resetAdjustment() override { calls.push_back("reset"); }
    void applyAdjustment() override { calls.push_back("apply"); }
};

struct TouchRecorder : RyxPickerViewDelegate {
    int selections = 0, touches = 0;
    void pickerViewDidSelectItem(RyxPickerView&, int) override { ++selections; }
    void pickerViewDidChangeTouchState(RyxPickerView&, TouchStateType) override { ++touches; }
};

class PortraitPanel : public ::testing::Test {
protected:
    void SetUp() override {
        panel_ = ui::make<PreviewControllerPortraitView>();
        panel_->setFrame(QRectF(0, 0, 390, 80));
        panel_->setDelegate(&delegate_);
        panel_->layoutSubviews();
        // Laid out by hand, outside any window; the slider comes second because the panel's layout
        // gives it its frame.
        panel_->slider()->layoutSubviews();
    }
    void TearDown() override { delete panel_; }

    // Being a member, it is there before SetUp() builds the panel and lasts until after TearDown()
    // deletes it.
    dispatch::ScopedManualScheduler scheduler_;
    RecordingDelegate delegate_;
    PreviewControllerPortraitView* panel_ = nullptr;
};

TEST_F(PortraitPanel, ApertureAndDialPositionCorrespond) {
    // The dial runs from f/0.5 to f/22 in tenths: 21.5 / 0.1 + 1 = 216 positions, and position n
    // means 0.5 + n / 10.
    EXPECT_EQ(panel_->valueCount(), 216);
    EXPECT_EQ(panel_->tag(), PreviewControllerPortraitView::hiddenTag);
    // Values beyond the dial's ends stop there, so 30 gives position 215. 2.8f lies just below 2.8
    // and works out at about 22.9999995, so the position has to be rounded; truncating would give
    // 22.
    const struct {
        double aperture;
        int position;
        const char* text;
    } cases[] = {{4.5, 40, "f / 4.5"},  {0.5, 0, "f / 0.5"},     {22.0, 215, "f / 22.0"},
                 {2.8f, 23, "f / 2.8"}, {30.0, 215, "f / 22.0"}, {0.1, 0, "f / 0.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aperture);
        panel_->setAperture(c.aperture);
        EXPECT_EQ(panel_->slider()->selectedItem(), c.position);
        EXPECT_EQ(panel_->apertureLabel()->text().toStdString(), c.text);
    }
    // Not finite: nothing moves.
    panel_->setAperture(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(panel_->slider()->selectedItem(), 0);
    EXPECT_DOUBLE_EQ(panel_->aperture(), 0.5);
    EXPECT_TRUE(delegate_.calls.empty()) << "setAperture never tells the delegate";
    EXPECT_TRUE(panel_->slider()->isUserInteractionEnabled());
}

TEST_F(PortraitPanel, PickingAStepSetsTheApertureAndTellsTheDelegate) {
    panel_->pickerViewDidSelectItem(*panel_->slider(), 123);
    // 0.5 + 123 / 10 = 12.8. Unlike setAperture(), a pick tells the delegate, which is how a
    // user's change can lead to a new render.
    EXPECT_NEAR(panel_->aperture(), 12.8, 1e-9);
    EXPECT_EQ(panel_->apertureLabel()->text().toStdString(), "f / 12.8");
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"aperture"});
}

TEST_F(PortraitPanel, ButtonsGoToTheDelegateAndTintTheChosenMask) {
    panel_->setAperture(4.5);
    panel_->depthButton()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_EQ(panel_->depthButton()->tintColor(), ui::SystemColors::red());
    EXPECT_EQ(panel_->portraitButton()->tintColor(), ui::SystemColors::lightGray());
    panel_->depthButton()->sendActions(ui::ControlEvent::touchUpInside); // renders again
    panel_->portraitButton()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_TRUE(panel_->useMatte());
    EXPECT_EQ(panel_->depthButton()->tintColor(), ui::SystemColors::lightGray());
    EXPECT_EQ(panel_->portraitButton()->tintColor(), ui::SystemColors::red());
    panel_->resetButton()->sendActions(ui::ControlEvent::touchUpInside);
    panel_->applyButton()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"depth", "depth", "matte", "reset", "apply"}));

    panel_->setDelegate(nullptr);
    // With no delegate set, the press still changes the choice of mask; only the call is left out.
    panel_->depthButton()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_FALSE(panel_->useMatte());
}

TEST_F(PortraitPanel, TheLayoutFollowsTheNamedSizes) {
    for (auto* b :
         {panel_->depthButton(), panel_->portraitButton(), panel_->resetButton(), panel_->applyButton()}) {
        EXPECT_EQ(b->frame().size(), QSizeF(40, 40));
        // Only reset and apply must be white. The two mask buttons are let through, as their tint
        // follows the chosen mask.
        EXPECT_EQ(b->tintColor() == QColor(Qt::white) || b == panel_->depthButton() ||
                      b == panel_->portraitButton(),
                  true);
    }
    const QRectF depth = panel_->depthButtonsStack()->frame();
    const QRectF apply = panel_->applyButtonsStack()->frame();
    EXPECT_DOUBLE_EQ(depth.left(), 10);
    // Two buttons of 40 leave 5 of the 85. The stacks keep 10 from the panel's sides, so apply
    // ends at 390 - 10 = 380, and the dial takes what remains between them, less 10 on either
    // side.
    EXPECT_DOUBLE_EQ(depth.width(), 85);
    EXPECT_DOUBLE_EQ(depth.center().y(), 45);
    EXPECT_DOUBLE_EQ(apply.right(), 380);
    EXPECT_DOUBLE_EQ(apply.center().y(), 45);
    const QRectF dial = panel_->slider()->frame();
    EXPECT_DOUBLE_EQ(dial.left(), depth.right() + 10);
    EXPECT_DOUBLE_EQ(dial.right(), apply.left() - 10);
    EXPECT_DOUBLE_EQ(dial.center().y(), 45);
    EXPECT_DOUBLE_EQ(panel_->apertureLabel()->frame().top(), 5);
    EXPECT_NEAR(panel_->apertureLabel()->frame().center().x(), 195, 0.5);
}

TEST_F(PortraitPanel, TheDialVariantDrawsOneTickAndReportsNoTouches) {
    PortraitPickerView* dial = panel_->slider();
    for (int i : {0, 5, 40}) {
        const RyxCollectionViewCell cell = dial->cellForItem(i);
        EXPECT_EQ(cell.image.name(), "selector-tick");
        EXPECT_EQ(cell.tintColor, QColor(Qt::white));
    }
    TouchRecorder recorder;
    dial->setDelegate(&recorder);
    // Plays through a plain touch and then a drag that slows to a stop; neither may reach the
    // delegate as a change of touch state.
    dial->collectionView()->touchesBegan({});
    dial->collectionView()->touchesEnded({});
    dial->scrollViewWillBeginDragging();
    dial->scrollViewDidEndDragging(false);
    dial->scrollViewDidEndDecelerating();
    EXPECT_EQ(recorder.touches, 0);
}

TEST(PortraitPanelPlacement, ShownOnTheTabBarHiddenBehindIt) {
    // The last argument is the tab bar's top edge: shown, the panel ends there, at 795 - 80 = 715
    // for its top; hidden, it starts there and lies behind the bar.
    EXPECT_EQ(PreviewControllerPortraitView::frameFor(true, 0, 390, 795), QRectF(0, 715, 390, 80));
    EXPECT_EQ(PreviewControllerPortraitView::frameFor(false, 0, 390, 795), QRectF(0, 795, 390, 80));
    EXPECT_STREQ(PreviewControllerPortraitView::portraitIconName(true), "person.fill");
    EXPECT_STREQ(PreviewControllerPortraitView::portraitIconName(false), "person");
    EXPECT_DOUBLE_EQ(PreviewControllerPortraitView::showDuration, 0.3);
}

TEST_F(PortraitPanel, ArtefactOfThePanel) {
    panel_->setAperture(2.8);
    panel_->setUseMatte(true);
    panel_->updateTints();
    panel_->resize(390, 80);
    panel_->layoutSubviews();
    panel_->slider()->layoutSubviews();
    const QImage image = panel_->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(
        QString::fromStdString((MediaBrowser::test::artifactDirectory() / "depth-panel.png").string())));
    using MediaBrowser::test::shareOf;
    const auto red = [](QColor c) { return c.red() > 180 && c.green() < 110 && c.blue() < 110; };
    const auto light = [](QColor c) { return c.red() > 150 && std::abs(c.red() - c.blue()) < 20; };
    const auto black = [](QColor c) { return c.red() + c.green() + c.blue() < 30; };
    // A widget's position is relative to its parent, which may be a stack, so the corner is mapped
    // to the panel. That matches image pixels only at a device pixel ratio of 1, which the size
    // check below confirms.
    auto area = [this](QWidget* w) { return QRect(w->mapTo(panel_, QPoint(0, 0)), w->size()); };
    EXPECT_EQ(image.size(), QSize(390, 80));
    EXPECT_GT(shareOf(image, area(panel_->portraitButton()), red), 0.03) << "the matte is the mask: red";
    EXPECT_EQ(shareOf(image, area(panel_->depthButton()), red), 0) << "the depth button is not";
    EXPECT_GT(shareOf(image, area(panel_->depthButton()), light), 0.03) << "but light grey";
    for (QWidget* button :
         {static_cast<QWidget*>(panel_->resetButton()), static_cast<QWidget*>(panel_->applyButton())})
        EXPECT_GT(shareOf(image, area(button), light), 0.01) << "white reset and apply";
    EXPECT_EQ(panel_->apertureLabel()->text(), "f / 2.8");
    EXPECT_GT(shareOf(image, area(panel_->apertureLabel()), light), 0.02) << "the aperture is written";
    const QRect dial = area(panel_->slider());
    EXPECT_GT(shareOf(image, dial, light), 0.1) << "white ticks";
    // The strip ends above the aperture label, whose top is at 5, so nearly all of it must be
    // background.
    EXPECT_GT(shareOf(image, QRect(0, 0, 390, 4), black), 0.95) << "on black";
    // The ticks fade towards the dial's ends.
    const QRect left(dial.left(), dial.top(), 8, dial.height()),
        middle(dial.center().x() - 4, dial.top(), 8, dial.height());
    EXPECT_LT(shareOf(image, left, light), shareOf(image, middle, light));
}

} // namespace
