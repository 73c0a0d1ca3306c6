/*
 * Checks the selectors toolbar in its place inside a real bottom toolbar: the dial, the two focus
 * aid buttons and the messages that reach the owner. A swipe moves the dial, whose new steps go to
 * the owner and, if the setting allows, play a haptic. Aid modes live in the settings: configure()
 * reads them and taps on the buttons write them. The tests then read the owner's log, the settings
 * and the haptic record, and clear the log or record after configure() where earlier entries would
 * spoil a count.
 */
#include "tests/controls/ToolbarTestSupport.h"

#include "controls/BottomToolbar.h"
#include "controls/RyxPickerCollectionView.h"
#include "controls/SelectorsToolbar.h"
#include "platform/sensors/Haptics.h"

using namespace ui;
using MST = ManualSettingType;

namespace {

class SelectorsToolbarTest : public toolbartest::ToolbarTest {
protected:
    void SetUp() override {
        ToolbarTest::SetUp();
        // The haptic record is static and outlives a single test, so it must start empty here.
        sensors::Haptics::clearRecord();
        bottom = make<BottomToolbar>();
        window->addSubview(bottom);
        bottom->setFrame({0, 644, 390, 200});
        bottom->setDelegate(owner);
        bottom->setSettings(settings);
        settle();
        // The bar is taken from the bottom toolbar and not built alone, so its frame, delegate and
        // settings arrive through its parent.
        bar = bottom->selectorsToolbar();
    }

    /// Drags the dial left until step `last` is under the mark.
    void swipeTo(int last) {
        // Works towards higher steps only: if `last` is not above the current step, the loop does
        // not run and this becomes a long press at the centre. Each move is a third of a step, so
        // no step is skipped, and 60 moves limit the drag to 20 steps.
        RyxPickerView* dial = bar->slider();
        const double w = dial->sizeForItem(0).width();
        const QPointF start = dial->bounds().center();
        uitest::press(dial, start);
        QPointF finger = start;
        for (int i = 1; i <= 60 && dial->selectedItem() < last; ++i) {
            advance(0.05);
            finger = start - QPointF(i * w / 3, 0);
            uitest::move(dial, finger);
        }
        // Holding still removes the speed, so the release snaps to the step under the mark and
        // does not fling past `last`. The second after it lets the snap finish.
        advance(0.3);
        uitest::release(dial, finger);
        advance(1.0);
    }

    std::size_t haptics() const { return sensors::Haptics::record().size(); }

    std::shared_ptr<fakes::MemorySettings> settings = std::make_shared<fakes::MemorySettings>();
    BottomToolbar* bottom = nullptr;
    SelectorsToolbar* bar = nullptr;
};

TEST_F(SelectorsToolbarTest, ConfiguringSendsNoStepAndASwipeSendsEachStep) {
    bar->configure(50, MST::iso, 5);
    settle();
    EXPECT_EQ(bar->slider()->selectedItem(), 5);
    EXPECT_TRUE(owner->only("selectorValueSelected").empty());
    swipeTo(8);
    // Each entry holds the step and then the number of the setting, here 1 for ISO. Step 5 is
    // missing because it was selected before the swipe.
    EXPECT_EQ(owner->only("selectorValueSelected"),
              (std::vector<std::string>{"selectorValueSelected(6,1)", "selectorValueSelected(7,1)",
                                        "selectorValueSelected(8,1)"}));
    // Not the focus dial: no finger states.
    EXPECT_TRUE(owner->only("touch(down)").empty());
}

TEST_F(SelectorsToolbarTest, TheFocusDialReportsTheFingerGoingDownAndUp) {
    bar->configure(101, MST::focus, 10);
    settle();
    owner->log.clear();
    swipeTo(12);
    // The filter "touch" matches both touch(down) and touch(up). The list must not be empty, since
    // front() and back() are read next.
    ASSERT_FALSE(owner->only("touch").empty());
    EXPECT_EQ(owner->only("touch").front(), "touch(down)");
    EXPECT_EQ(owner->only("touch").back(), "touch(up)");
}

TEST_F(SelectorsToolbarTest, NoStepsOrAStepOutsideSelectsNothing) {
    // Starts from a valid dial of another type, so the checks below can tell that type and count
    // really changed.
    bar->configure(50, MST::evBias, 20);
    // An empty dial, the first index past 0 to 9, and a negative one. Type and count are taken
    // over in all three cases even though no step can be selected.
    for (const auto& [count, index] : {std::pair{0, 0}, std::pair{10, 10}, std::pair{10, -1}}) {
        bar->configure(count, MST::shutterSpeed, index);
        EXPECT_EQ(bar->sliderController().type(), MST::shutterSpeed);
        EXPECT_EQ(bar->sliderController().count(), count);
        EXPECT_TRUE(bar->focusPeakingButton()->isHidden());
    }
    EXPECT_TRUE(owner->only("selectorValueSelected").empty());
}

TEST_F(SelectorsToolbarTest, ThreeTapsOnAnAidButtonWalkItsModesAndSaveEach) {
    bar->configure(101, MST::focus, 0);
    settle();
    ASSERT_FALSE(bar->focusPeakingButton()->isHidden());
    ASSERT_FALSE(bar->focusLoupeButton()->isHidden());
    owner->log.clear();
    // The tint sits on the image inside the button, not on the button itself.
    auto* image = bar->focusPeakingButton()->findChild<ImageView*>();
    ASSERT_TRUE(image);
    const int savesBefore = settings->saves;
    // With nothing saved the mode starts at 0, so three taps give 1, 2 and then 0 again.
    const std::pair<int, QColor> steps[] = {{1, SelectorsToolbar::aidTint(1)},
                                            {2, SelectorsToolbar::aidTint(2)},
                                            {0, SelectorsToolbar::aidTint(0)}};
    int taps = 0;
    for (const auto& [mode, tint] : steps) {
        uitest::tapCentre(bar->focusPeakingButton());
        ++taps;
        // The fallback of -1 tells a missing key from a saved mode 0.
        EXPECT_EQ(settings->integerValue("focusPeakingState", -1), mode);
        EXPECT_EQ(settings->saves, savesBefore + taps);
        EXPECT_EQ(image->tintColor(), tint);
        // The new tint can be read at once, while the recorded animation carries the visible fade.
        const auto fade = lastAnimationChanging("tintColor");
        ASSERT_TRUE(fade);
        EXPECT_DOUBLE_EQ(fade->duration, 0.25);
    }
    // A tap on an aid button reaches the owner as a single touch(up), with no touch(down) before
    // it.
    EXPECT_EQ(owner->log, (std::vector<std::string>{"touch(up)", "touch(up)", "touch(up)"}));
    // The loop compares the image with aidTint() itself and would pass with any colours, so the
    // actual colours are pinned here.
    EXPECT_EQ(SelectorsToolbar::aidTint(1), QColor::fromRgbF(1, 0.5f, 0.5f));
    EXPECT_EQ(SelectorsToolbar::aidTint(2), QColor(Qt::red));
    EXPECT_EQ(SelectorsToolbar::aidTint(0), QColor(Qt::white));
    // The loupe button keeps its own mode.
    uitest::tapCentre(bar->focusLoupeButton());
    EXPECT_EQ(settings->integerValue("focusLoupeState", -1), 1);
    EXPECT_EQ(settings->integerValue("focusPeakingState", -1), 0);
}

TEST_F(SelectorsToolbarTest, SavedModesShowOnlyOnTheFocusDialAndBadOnesCountAsOff) {
    settings->set("focusPeakingState", 2);
    // The right digit in the wrong type: a string must not be converted into mode 2.
    settings->set("focusLoupeState", foundation::Value("2"));
    const int saves = settings->saves;
    bar->configure(101, MST::focus, 0);
    EXPECT_EQ(bar->focusPeakingState(), SelectorsToolbar::FocusPeakingState::permanent);
    EXPECT_EQ(bar->focusLoupeState(), SelectorsToolbar::FocusLoupeState::off) << "a string is no mode";
    // The right type but outside the modes 0 to 2, so it also counts as off.
    settings->set("focusLoupeState", 7);
    bar->configure(101, MST::focus, 0);
    EXPECT_EQ(bar->focusLoupeState(), SelectorsToolbar::FocusLoupeState::off);

    auto* image = bar->focusPeakingButton()->findChild<ImageView*>();
    EXPECT_EQ(image->tintColor(), SelectorsToolbar::aidTint(2));
    // Leaving focus hides both buttons and draws the peaking tint as off, but the saved mode 2
    // stays for the next focus dial.
    bar->configure(50, MST::iso, 3);
    EXPECT_TRUE(bar->focusPeakingButton()->isHidden());
    EXPECT_TRUE(bar->focusLoupeButton()->isHidden());
    EXPECT_EQ(image->tintColor(), SelectorsToolbar::aidTint(0));
    EXPECT_EQ(settings->integerValue("focusPeakingState", -1), 2) << "configure saves nothing";
    // The one extra save is the test's own set() of 7; the three configure() calls add none.
    EXPECT_EQ(settings->saves, saves + 1);
}

TEST_F(SelectorsToolbarTest, AHapticPlaysOnlyWhenTheSettingIsTrue) {
    // A missing value, false and the integer 1 all stay silent: the setting must be a boolean
    // true. The 3 stands for steps 6, 7 and 8 of the swipe.
    const std::pair<std::optional<foundation::Value>, std::size_t> cases[] = {{std::nullopt, 0},
                                                                              {foundation::Value(false), 0},
                                                                              {foundation::Value(1), 0},
                                                                              {foundation::Value(true), 3}};
    for (const auto& [value, expected] : cases) {
        // Removing the key first keeps the value of one case out of the next and lets the first
        // case run with no key at all.
        settings->remove("hapticFeedback");
        if (value) settings->set("hapticFeedback", *value);
        bar->configure(50, MST::evBias, 5);
        settle();
        sensors::Haptics::clearRecord();
        owner->log.clear();
        swipeTo(8);
        // The owner hears all three steps whether or not a haptic plays.
        EXPECT_EQ(owner->only("selectorValueSelected").size(), 3u);
        EXPECT_EQ(haptics(), expected);
    }
}

TEST_F(SelectorsToolbarTest, WithTheOwnerGoneTheHapticStillPlays) {
    settings->set("hapticFeedback", true);
    bar->configure(50, MST::evBias, 5);
    settle();
    // One step, from 5 to 6, must still give one haptic without the test's owner to receive the
    // report.
    owner.reset();
    sensors::Haptics::clearRecord();
    swipeTo(6);
    EXPECT_EQ(haptics(), 1u);
}

TEST_F(SelectorsToolbarTest, TheDialIsInsetAndTheMarkStandsInItsMiddle) {
    bar->configure(101, MST::focus, 0);
    settle();
    EXPECT_EQ(bar->frame(), QRectF(0, 60, 390, 50));
    // The two buttons take 50 points at either end, which leaves 390 - 100 = 290 for the dial.
    EXPECT_EQ(bar->slider()->frame(), QRectF(50, 0, 290, 50));
    EXPECT_EQ(bar->focusPeakingButton()->frame(), QRectF(0, 0, 50, 50));
    EXPECT_EQ(bar->focusLoupeButton()->frame(), QRectF(340, 0, 50, 50));
    EXPECT_EQ(bar->selectorTickReference()->parentWidget(), bar->slider());
    // The mark is a child of the dial, so its frame is in dial coordinates and its centre is 290 /
    // 2 = 145, where a centred step stands.
    EXPECT_EQ(bar->selectorTickReference()->frame().center(), bar->slider()->bounds().center());
    EXPECT_EQ(bar->selectorTickReference()->tintColor(), QColor(231, 76, 60));
    EXPECT_EQ(bar->slider()->textColor(), QColor::fromRgbF(0.13f, 0.13f, 0.13f));
}

} // namespace
