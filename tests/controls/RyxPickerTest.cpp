/*
 * Drives the step dial inside a test window and checks which step is selected, where the strip
 * rests and what the delegate hears. The fixture wires the dial to a real controller, which passes
 * reports on to a recording listener. Touches are synthetic and time is stepped by hand with
 * advance(), so scrolls and flings can be examined halfway. Tests that need steps call configure()
 * first; it selects silently and then empties the selection and touch lists, so that later
 * expectations see just their own reports.
 */
#include "tests/platform/ui/UiTestSupport.h"

#include "controls/RyxPickerCollectionView.h"
#include "controls/RyxPickerController.h"
#include "controls/RyxPickerView.h"

#include <string>
#include <vector>

using namespace ui;

namespace {

// Records what the dial reports, as the selectors toolbar would hear it.
class Listener : public RyxPickerControllerDelegate {
public:
    // Both lists grow together, so entry i of types belongs to entry i of selected.
    void didSelectValue(int index, ManualSettingType type) override {
        selected.push_back(index);
        types.push_back(type);
    }
    void didChangeTouchState(TouchStateType state) override { touches.push_back(state); }
    std::vector<int> selected;
    std::vector<ManualSettingType> types;
    std::vector<TouchStateType> touches;
};

using TS = TouchStateType;

class RyxPickerTest : public uitest::WidgetTest {
protected:
    void SetUp() override {
        uitest::WidgetTest::SetUp();
        picker = make<RyxPickerView>();
        window->addSubview(picker);
        // A width of 390 puts the centre mark at x = 195, the number the tests measure against.
        // Touch points are given in the dial's own coordinates, so the 600 does not enter into
        // them.
        picker->setFrame({0, 600, 390, 40});
        controller.setDelegate(&listener);
    }

    void TearDown() override {
        // The dial still points at controller, a member of this fixture. Both links are cut before
        // the base class tears down, so teardown cannot call back through them.
        picker->setDataSource(nullptr);
        picker->setDelegate(nullptr);
        uitest::WidgetTest::TearDown();
    }

    // What the selectors toolbar does when the manual setting changes.
    void configure(int count, ManualSettingType type, int index) {
        // Count and type go in before reloadData(), which makes the dial ask its data source
        // again. The layout has to settle before selectItem(), because centring a step needs the
        // strip's final geometry.
        controller.setCount(count);
        controller.setType(type);
        picker->setDataSource(&controller);
        picker->setDelegate(&controller);
        picker->reloadData();
        picker->setNeedsLayout();
        settle();
        // With interaction off, a selection caused by scrolling is not reported. The last argument
        // of selectItem() being false keeps the call itself quiet too.
        picker->setUserInteractionEnabled(false);
        picker->selectItem(index, false, false);
        picker->setUserInteractionEnabled(true);
        listener.selected.clear();
        listener.touches.clear();
    }

    double stepWidth() { return picker->sizeForItem(0).width(); }
    /// Where step `item` is now, in the dial's coordinates.
    double stepX(int item) {
        const auto* layout = picker->collectionView()->collectionViewLayout();
        // The layout gives positions along the whole strip; taking off the scroll offset turns
        // them into dial positions. A centred step therefore gives 195 in a dial 390 wide.
        return layout->frameForItem(item).center().x() - picker->collectionView()->contentOffset();
    }
    int centreStep() {
        auto* strip = picker->collectionView();
        return strip->indexForItemAt({strip->contentOffset() + strip->bounds().width() / 2, 20}).value_or(-1);
    }

    RyxPickerView* picker = nullptr;
    RyxPickerController controller;
    Listener listener;
};

TEST_F(RyxPickerTest, WithoutDataSourceOrStepsTheStripHasNoSection) {
    // Two kinds of empty are checked: no data source at all, then a data source with a count of 0.
    // Both give no section, not one section without items.
    settle();
    EXPECT_EQ(picker->numberOfSections(), 0);
    EXPECT_EQ(picker->collectionView()->contentOffset(), 0);
    configure(0, ManualSettingType::iso, 0);
    EXPECT_EQ(picker->numberOfSections(), 0);
    EXPECT_EQ(picker->collectionView()->collectionViewLayout()->count(), 0);
}

TEST_F(RyxPickerTest, ALayoutPassCentresTheSelectedStep) {
    configure(121, ManualSettingType::evBias, 60);
    EXPECT_EQ(picker->selectedItem(), 60);
    EXPECT_NEAR(stepX(60), 195, 1e-9);
    // Narrowing the dial moves its centre from 195 to 150, so the layout pass must work out the
    // offset again for the step that stays selected.
    picker->setFrame({0, 600, 300, 40});
    settle();
    EXPECT_NEAR(stepX(60), 150, 1e-9);
    EXPECT_TRUE(listener.selected.empty()) << "set up silently";
}

TEST_F(RyxPickerTest, SelectingReportsOnlyANewStepAndOnlyWhenAsked) {
    configure(50, ManualSettingType::evBias, 3);
    picker->selectItem(3, false, false);
    EXPECT_TRUE(listener.selected.empty());
    // The dial goes back to step 2 so that choosing 3 is a real change this time.
    configure(50, ManualSettingType::evBias, 2);
    picker->selectItem(3, false, true);
    EXPECT_EQ(listener.selected, std::vector<int>{3});
    // configure() does not clear types, so a single entry also shows that neither configure() call
    // reported anything.
    EXPECT_EQ(listener.types, std::vector<ManualSettingType>{ManualSettingType::evBias});
}

TEST_F(RyxPickerTest, StepsOutsideTheRangeAreIgnored) {
    configure(20, ManualSettingType::evBias, 5);
    const double offset = picker->collectionView()->contentOffset();
    // With 20 steps the valid range is 0 to 19: one value just below it, the first one past it and
    // one far outside.
    for (int item : {-1, 20, 1000}) {
        picker->selectItem(item, false, true);
        picker->scrollToItem(item, false);
    }
    EXPECT_EQ(picker->selectedItem(), 5);
    EXPECT_EQ(picker->collectionView()->contentOffset(), offset);
    EXPECT_TRUE(listener.selected.empty());
    // With no steps even index 0 is out of range.
    configure(0, ManualSettingType::evBias, 0);
    picker->selectItem(0, true, true);
    EXPECT_TRUE(listener.selected.empty());
}

TEST_F(RyxPickerTest, DraggingReportsEveryStepThatPassesTheCentreAndSettlesOnRelease) {
    configure(50, ManualSettingType::focus, 10);
    const double w = stepWidth();
    const QPointF start(195, 20);
    uitest::press(picker, start);
    QPointF finger = start;
    // Three moves make one step, so the strip cannot jump over a step between two events. The
    // limit of 40 moves, about 13 steps, ends the loop if the selection never reaches 14.
    for (int i = 1; i <= 40 && picker->selectedItem() < 14; ++i) {
        advance(0.05);
        finger = start - QPointF(i * w / 3, 0);
        uitest::move(picker, finger);
    }
    EXPECT_EQ(listener.selected, (std::vector<int>{11, 12, 13, 14}));
    // Held still before lifting: no fling, the strip snaps to the step at the
    // centre, which is already selected.
    advance(0.3);
    uitest::release(picker, finger);
    advance(1.0);
    // The snap must not report step 14 a second time.
    EXPECT_EQ(listener.selected, (std::vector<int>{11, 12, 13, 14}));
    EXPECT_EQ(picker->selectedItem(), 14);
    EXPECT_NEAR(stepX(14), 195, 0.5);
    // A drag gives down twice and up once, and the tap test below sees the same, so a listener has
    // to accept a repeated down.
    EXPECT_EQ(listener.touches, (std::vector<TS>{TS::down, TS::down, TS::up}));
}

TEST_F(RyxPickerTest, AFlingDeceleratesOnTheVirtualClockThenSnapsToAStep) {
    configure(101, ManualSettingType::focus, 20);
    const QPointF start(300, 20);
    uitest::press(picker, start);
    // Six moves of 12 points, 16 ms apart, make about 750 points a second. There is no pause
    // before the release, so that speed carries over into the fling.
    for (int i = 1; i <= 6; ++i) {
        advance(0.016);
        uitest::move(picker, start - QPointF(i * 12.0, 0));
    }
    uitest::release(picker, start - QPointF(72, 0));
    auto* strip = picker->collectionView();
    EXPECT_TRUE(strip->isDecelerating());
    const int released = picker->selectedItem();
    const double atRelease = strip->contentOffset();
    // The distances covered in two equal spans of 0.1 s are compared; the second must be shorter.
    advance(0.1);
    const double later = strip->contentOffset();
    EXPECT_GT(later, atRelease) << "still moving on";
    advance(0.1);
    EXPECT_LT(strip->contentOffset() - later, later - atRelease) << "slowing down";
    advance(3.0);
    EXPECT_FALSE(strip->isDecelerating());
    EXPECT_FALSE(strip->isScrollAnimating());
    EXPECT_GT(picker->selectedItem(), released);
    EXPECT_NEAR(stepX(picker->selectedItem()), 195, 0.5) << "snapped onto a step";
    EXPECT_EQ(listener.selected.back(), picker->selectedItem());
    // The steps under the centre mark were reported as it coasted on.
    ASSERT_GT(listener.selected.size(), 3u);
    // Strictly rising numbers mean that neither the coasting nor the final snap repeats a step or
    // goes back.
    for (std::size_t i = 1; i < listener.selected.size(); ++i)
        EXPECT_GT(listener.selected[i], listener.selected[i - 1]);
    ASSERT_FALSE(listener.touches.empty());
    EXPECT_EQ(listener.touches.front(), TS::down);
    EXPECT_EQ(listener.touches.back(), TS::up);
}

TEST_F(RyxPickerTest, ATappedStepScrollsToTheCentreAndReportsUpWhenTheScrollEnds) {
    configure(50, ManualSettingType::focus, 10);
    const double w = stepWidth();
    // Three step widths right of the centre lies step 10 + 3 = 13.
    uitest::tap(picker, {195 + 3 * w, 20});
    // The finger has already lifted, but up is held back until the scroll it started has ended.
    EXPECT_EQ(listener.touches, (std::vector<TS>{TS::down, TS::down}));
    EXPECT_TRUE(picker->collectionView()->isScrollAnimating());
    advance(0.35);
    EXPECT_EQ(listener.touches, (std::vector<TS>{TS::down, TS::down, TS::up}));
    EXPECT_EQ(picker->selectedItem(), 13);
    EXPECT_NEAR(stepX(13), 195, 1e-6);
    EXPECT_EQ(listener.selected.back(), 13);

    // The step already at the centre: nothing to scroll, up at once.
    listener.touches.clear();
    uitest::tap(picker, {195, 20});
    EXPECT_EQ(listener.touches, (std::vector<TS>{TS::down, TS::down, TS::up}));
}

TEST_F(RyxPickerTest, ScrollsMadeWithInteractionOffChangeTheSelectionSilently) {
    configure(50, ManualSettingType::evBias, 10);
    // Switching interaction off does not block scrolls made in code; it silences their reports,
    // which configure() relies on.
    picker->setUserInteractionEnabled(false);
    picker->scrollToItem(20, false);
    EXPECT_EQ(picker->selectedItem(), 20);
    EXPECT_TRUE(listener.selected.empty());
}

TEST_F(RyxPickerTest, EveryFifthStepHasTheLongTick) {
    // Nothing is configured here: the cell follows from the index alone, and multiples of five get
    // the long tick.
    for (int item : {0, 5, 10})
        EXPECT_EQ(picker->cellForItem(item).image, Image::named("selector-tick-long"));
    for (int item : {1, 2, 3, 4, 11})
        EXPECT_EQ(picker->cellForItem(item).image, Image::named("selector-tick-short"));
    EXPECT_EQ(picker->cellForItem(1).tintColor, QColor(170, 170, 170));
}

TEST_F(RyxPickerTest, TheEdgeFadeFollowsMaskDisabled) {
    configure(50, ManualSettingType::evBias, 25);
    EXPECT_TRUE(picker->collectionView()->isEdgeMaskEnabled());
    // Returns the strongest alpha in a band of seven pixel columns around x, over the full height,
    // so a tick that falls between pixels is still found. At scale 1 a dial position is also a
    // pixel column.
    auto brightnessAt = [&](double x) {
        const QImage image = picker->renderImage(1);
        int best = 0;
        for (int dx = -3; dx <= 3; ++dx)
            for (int y = 0; y < image.height(); ++y)
                best = std::max(best, image.pixelColor(static_cast<int>(x) + dx, y).alpha());
        return best;
    };
    // The index works out to 10, which is 15 steps left of the selected 25 and, as a multiple of
    // five, a long tick. The same step is measured again below without the fade.
    const int faded = brightnessAt(stepX(1 + 25 - 16));
    picker->setMaskDisabled(false);
    EXPECT_FALSE(picker->collectionView()->isEdgeMaskEnabled());
    const int plain = brightnessAt(stepX(1 + 25 - 16));
    EXPECT_LT(faded, plain);
    // The fade is on while this flag is true and off while it is false.
    picker->setMaskDisabled(true);
    EXPECT_TRUE(picker->collectionView()->isEdgeMaskEnabled());
}

TEST(RyxPickerControllerTest, TitlesCountsAndReportsFollowTheManualSetting) {
    RyxPickerController controller;
    RyxPickerView* picker = make<RyxPickerView>();
    EXPECT_EQ(controller.numberOfItemsInPickerView(*picker), 0);
    EXPECT_EQ(controller.valueSelectorSymbol(), "| ");
    controller.setType(ManualSettingType::iso);
    // The number of trailing spaces depends on the setting: three for ISO and shutter speed, one
    // for focus and for a fresh controller.
    EXPECT_EQ(controller.pickerViewTitleForItem(*picker, 7), "|   ");
    controller.setType(ManualSettingType::shutterSpeed);
    EXPECT_EQ(controller.pickerViewTitleForItem(*picker, 0), "|   ");
    controller.setType(ManualSettingType::focus);
    EXPECT_EQ(controller.pickerViewTitleForItem(*picker, 0), "| ");

    // No delegate: reports are dropped.
    controller.pickerViewDidSelectItem(*picker, 3);
    Listener listener;
    controller.setDelegate(&listener);
    controller.setType(ManualSettingType::evBias);
    // Touch states are passed on for the focus setting; with exposure bias the same call is
    // dropped.
    controller.pickerViewDidChangeTouchState(*picker, TS::down);
    EXPECT_TRUE(listener.touches.empty());
    controller.setType(ManualSettingType::focus);
    controller.pickerViewDidChangeTouchState(*picker, TS::down);
    EXPECT_EQ(listener.touches, std::vector<TS>{TS::down});
    controller.pickerViewDidSelectItem(*picker, 3);
    EXPECT_EQ(listener.selected, std::vector<int>{3});
    EXPECT_EQ(listener.types, std::vector<ManualSettingType>{ManualSettingType::focus});
    // This picker was never added to a window, so the test deletes it itself.
    delete picker;
}

} // namespace
