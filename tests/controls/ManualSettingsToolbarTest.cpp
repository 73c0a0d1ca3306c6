/*
 * Checks the manual settings bar in three respects: the text it makes of a value, the look it
 * gives a button in each state, and the gestures it passes to the owner. The text functions are
 * static and are tested without any view. The other tests take the bar from a BottomToolbar in the
 * window, and the owner set on that outer toolbar is the one that receives the inner bar's calls.
 * Button styles and the owner's log last for a whole test, so the order of steps counts.
 */
#include "tests/controls/ToolbarTestSupport.h"

#include "controls/BottomToolbar.h"
#include "controls/ManualSettingsToolbar.h"
#include "controls/QtColor.h"
#include "platform/ui/Font.h"
#include "platform/ui/SystemColors.h"

#include <cmath>
#include <limits>

using namespace ui;
using MST = ManualSettingType;
using SST = SettingStateType;

namespace {

TEST(ManualSettingsTextTest, ShutterDenominatorsKeepOneDecimalOnlyBelowThree) {
    // From three upwards the value is rounded to a whole number, so 3.2 gives 3 and 3.7 gives 4.
    // The limit applies before rounding: 2.96 is below three, keeps its decimal and reads 3.0.
    // Whole values such as 2 and 1 drop the decimal.
    const std::pair<float, const char*> cases[] = {
        {64000, "1/64000"}, {2.5f, "1/2.5"}, {3.2f, "1/3"}, {3.7f, "1/4"},   {1.3f, "1/1.3"},
        {2.96f, "1/3.0"},   {2, "1/2"},      {1, "1"},      {0.5f, "1/0.5"}, {30, "1/30"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(ManualSettingsToolbar::shutterString(value), std::optional<std::string>(text)) << value;
}

TEST(ManualSettingsTextTest, FocusIsCutInHundredthsWithoutLosingAStep) {
    // Digits are cut and not rounded, so 0.999 gives 99. Plain cutting is not enough, though:
    // 0.53f is stored as about 0.52999997 and would come out as 52. The allowance for that must
    // stay tiny, because 0.009999 still has to give 0 and 0.999995 still 99. Negative zero must
    // not show a minus sign.
    const std::pair<float, const char*> cases[] = {
        {0.999f, "99"}, {0, "0"},     {1, "100"},          {0.375f, "37"},    {0.53f, "53"},
        {0.59f, "59"},  {0.01f, "1"}, {0.379995f, "37"},   {0.999995f, "99"}, {0.009999f, "0"},
        {-0.0f, "0"},   {1e-7f, "0"}, {0.12345678f, "12"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(ManualSettingsToolbar::focusString(value), std::optional<std::string>(text)) << value;
    // Every one of the 101 focus steps shows its own number.
    for (int step = 0; step <= 100; ++step)
        EXPECT_EQ(ManualSettingsToolbar::focusString(static_cast<float>(step) / 100.0f),
                  std::to_string(step));
}

TEST(ManualSettingsTextTest, ValuesWithoutATextAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Zero is refused here because it would be a denominator; 1e18 shows that a finite number can
    // also be too large.
    for (float bad : {nan, inf, -inf, 0.0f, -2.0f, 1e18f, std::numeric_limits<float>::max()})
        EXPECT_FALSE(ManualSettingsToolbar::shutterString(bad)) << bad;
    // Zero is missing from this list because it is a valid focus value. 3e7 in hundredths is 3e9,
    // more than a 32-bit int can hold.
    for (float bad : {nan, inf, -inf, -0.5f, 3e7f})
        EXPECT_FALSE(ManualSettingsToolbar::focusString(bad)) << bad;
}

class ManualSettingsToolbarTest : public toolbartest::ToolbarTest {
protected:
    void SetUp() override {
        ToolbarTest::SetUp();
        bottom = make<BottomToolbar>();
        window->addSubview(bottom);
        bottom->setFrame({0, 544, 390, 300});
        bottom->setDelegate(owner);
        settle();
        // The bar belongs to the bottom toolbar and is fetched from it, so the pointer is null
        // until this point.
        bar = bottom->manualSettingsToolbar();
    }
    BottomToolbar* bottom = nullptr;
    ManualSettingsToolbar* bar = nullptr;
};

TEST_F(ManualSettingsToolbarTest, ABadValueKeepsTheOldText) {
    // Valid values go first, so that there is an old text to keep when the bad ones arrive.
    bar->shutterText(250);
    bar->focusText(0.5f);
    bar->shutterText(std::numeric_limits<float>::quiet_NaN());
    bar->shutterText(0);
    bar->focusText(std::numeric_limits<float>::infinity());
    EXPECT_EQ(bar->shutterButton()->textLabel()->text(), "1/250");
    EXPECT_EQ(bar->focusButton()->textLabel()->text(), "50");
}

TEST_F(ManualSettingsToolbarTest, FiveEqualButtonsWithTheirValuesAboveTheIcons) {
    // No value has been set yet; these are the texts the bar shows from the start.
    const std::tuple<CustomButton*, const char*, const char*> buttons[] = {
        {bar->wbButton(), "white-balance", "12000K"},
        {bar->isoButton(), "iso", "1200"},
        {bar->evButton(), "ev", "0.0"},
        {bar->shutterButton(), "shutter-speed", "1/64000"},
        {bar->focusButton(), "focus", "100"}};
    // Five buttons have four gaps between them. A gap of 5, for instance, would give (390 - 20) /
    // 5 = 74.
    const double width = (390 - 4 * ManualSettingsToolbar::buttonSpacing) / 5;
    double x = 0;
    for (const auto& [button, icon, text] : buttons) {
        EXPECT_NEAR(button->frame().x(), x, 1e-6) << icon;
        EXPECT_NEAR(button->frame().width(), width, 1e-6) << icon;
        EXPECT_DOUBLE_EQ(button->frame().height(), 90);
        x += width + ManualSettingsToolbar::buttonSpacing;
        EXPECT_EQ(button->imageView()->image().name(), icon);
        EXPECT_EQ(button->textLabel()->text().toStdString(), text);
        EXPECT_EQ(button->labelPosition(), CustomButton::LabelPosition::top);
        EXPECT_EQ(button->textLabel()->font(), font("AvenirNextCondensed-Regular", 12));
        // The label has to end where the icon begins or higher; the small allowance absorbs
        // floating-point error.
        EXPECT_LT(button->textLabel()->frame().bottom(), button->imageView()->frame().top() + 1e-6) << icon;
    }
    // No button has been styled as selected so far.
    EXPECT_EQ(bar->currentSetting(), MST::unknown);
}

TEST_F(ManualSettingsToolbarTest, StyleGivesEachStateItsLook) {
    QColor halfRed = SystemColors::red();
    halfRed.setAlphaF(0.5f);
    struct Case {
        MST type;
        SST state;
        const char* icon;
        QColor label;
        QColor background;
        QColor border;
    };
    const QColor clear = SystemColors::clear();
    // Taken from the ISO icon, yet expected below for the focus and exposure labels as well: the
    // disabled grey is the same for them.
    const QColor disabledGrey = qColor(iconColor(MST::iso, SST::disabled));
    // White balance and focus change to a "-manual" icon, while ISO and shutter speed keep theirs.
    // The order of the rows matters. Focus is disabled right after being selected, which shows
    // that the red background and border are cleared again, and ISO must be the last selected row
    // for the check of currentSetting at the end.
    const Case cases[] = {
        {MST::whiteBalance, SST::auto_, "white-balance", Qt::white, clear, clear},
        {MST::whiteBalance, SST::manual, "white-balance-manual", Qt::white, clear, clear},
        {MST::focus, SST::selected, "focus-manual", Qt::white, QColor::fromRgbF(0.3f, 0, 0, 0.1f), halfRed},
        {MST::focus, SST::disabled, "focus", disabledGrey, clear, clear},
        {MST::iso, SST::selected, "iso", Qt::white, QColor::fromRgbF(0.3f, 0, 0, 0.1f), halfRed},
        {MST::shutterSpeed, SST::manual, "shutter-speed", Qt::white, clear, clear},
        {MST::evBias, SST::disabled, "ev", disabledGrey, clear, clear},
    };
    for (const Case& c : cases) {
        CustomButton* button = bar->button(c.type);
        // The type is passed separately from the button and decides icon and colour, so the two
        // have to belong together.
        bar->styleButton(*button, c.type, c.state);
        EXPECT_EQ(button->imageView()->image().name(), c.icon);
        EXPECT_EQ(button->imageView()->tintColor(), qColor(iconColor(c.type, c.state))) << c.icon;
        EXPECT_EQ(button->textLabel()->textColor(), c.label) << c.icon;
        EXPECT_EQ(button->imageView()->backgroundColor(), c.background) << c.icon;
        EXPECT_EQ(button->imageView()->borderColor(), c.border) << c.icon;
        EXPECT_EQ(button->isEnabled(), c.state != SST::disabled) << c.icon;
    }
    // Leaving selected keeps the width with a clear colour.
    bar->styleButton(*bar->isoButton(), MST::iso, SST::manual);
    EXPECT_DOUBLE_EQ(bar->isoButton()->imageView()->borderWidth(), 0.7);
    EXPECT_EQ(bar->isoButton()->imageView()->borderColor(), clear);
    // Styling ISO as manual just above did not reset this, and neither did the rows styled after
    // it was selected.
    EXPECT_EQ(bar->currentSetting(), MST::iso) << "the last type styled selected";
}

TEST_F(ManualSettingsToolbarTest, EachGestureReachesTheOwnerUnderItsName) {
    struct Case {
        CustomButton* button;
        const char* tap;
        const char* doubleTap;
        const char* longPress; // nothing for focus
    };
    const Case cases[] = {
        {bar->wbButton(), "whiteBalanceButtonTapped", "whiteBalanceButtonDoubleTapped",
         "whiteBalanceButtonLongPressed"},
        {bar->isoButton(), "isoButtonTapped", "isoButtonDoubleTapped", "isoButtonLongPressed"},
        {bar->evButton(), "evButtonTapped", "evButtonDoubleTapped", "evButtonLongPressed"},
        {bar->shutterButton(), "shutterButtonTapped", "shutterButtonDoubleTapped",
         "shutterButtonLongPressed"},
        {bar->focusButton(), "focusButtonTapped", "focusButtonDoubleTapped", nullptr},
    };
    for (const Case& c : cases) {
        owner->log.clear();
        tapAndWait(c.button);
        doubleTap(c.button);
        EXPECT_EQ(owner->log, (std::vector<std::string>{c.tap, c.doubleTap}));
        // Cleared again so that the long press is judged by itself.
        owner->log.clear();
        longPress(c.button);
        // A null name marks the button without a long press; for it the log is searched for the
        // one call that must not come.
        if (c.longPress)
            EXPECT_EQ(owner->log, std::vector<std::string>{c.longPress});
        else
            EXPECT_TRUE(owner->only("focusButtonLongPressed").empty())
                << "the focus button has no long press";
    }
}

TEST_F(ManualSettingsToolbarTest, ADisabledButtonStillReportsEveryGesture) {
    // The owner ignores what it must on a disabled control; the long press
    // on a disabled ISO still earns the error haptic there.
    const std::pair<MST, const char*> cases[] = {
        {MST::iso, "iso"}, {MST::whiteBalance, "whiteBalance"}, {MST::evBias, "ev"}, {MST::focus, "focus"}};
    for (const auto& [type, name] : cases) {
        CustomButton* button = bar->button(type);
        bar->styleButton(*button, type, SST::disabled);
        // Stops the test at once, because the gestures below would prove nothing on an enabled
        // button.
        ASSERT_FALSE(button->isEnabled()) << name;
        const std::string prefix = std::string(name) + "Button";
        std::vector<std::string> expected{prefix + "Tapped", prefix + "DoubleTapped"};
        if (type != MST::focus) expected.push_back(prefix + "LongPressed"); // focus has none
        owner->log.clear();
        tapAndWait(button);
        doubleTap(button);
        longPress(button);
        // For focus this also shows that a long press adds nothing to the log, not even a tap.
        EXPECT_EQ(owner->log, expected) << name;
        // Enabled again, each gesture is reported once, not twice.
        bar->styleButton(*button, type, SST::auto_);
        owner->log.clear();
        tapAndWait(button);
        doubleTap(button);
        longPress(button);
        EXPECT_EQ(owner->log, expected) << name;
    }
    // A touch on an enabled neighbour is that neighbour's alone.
    bar->styleButton(*bar->isoButton(), MST::iso, SST::disabled);
    // The log still holds the calls from the last round of the loop.
    owner->log.clear();
    doubleTap(bar->shutterButton());
    EXPECT_EQ(owner->log, std::vector<std::string>{"shutterButtonDoubleTapped"});
}

TEST_F(ManualSettingsToolbarTest, AGoneOwnerDropsEveryGesture) {
    // One recogniser of each kind, each on a different button. They count what was recognised even
    // when nobody receives the call, so an empty log cannot be blamed on a missed touch.
    const toolbartest::RecognitionWatch watch{bar->evButton()->singleTapGestureRecognizer(),
                                              bar->wbButton()->doubleTapGestureRecognizer(),
                                              bar->shutterButton()->longPressRecognizer()};
    owner.reset();
    tapAndWait(bar->evButton());
    doubleTap(bar->wbButton());
    longPress(bar->shutterButton());
    EXPECT_EQ(watch.count(), 3u) << "each gesture was recognised";
    auto next = std::make_shared<fakes::RecordingDelegate>();
    // The new owner is again set on the outer toolbar, and the tap at the end shows that it
    // reaches the inner bar.
    bottom->setDelegate(next);
    // Gives a delayed single tap time to arrive, so that the empty log means it was dropped and
    // not just late.
    advance(1);
    EXPECT_TRUE(next->log.empty()) << "nothing kept for a later owner";
    tapAndWait(bar->evButton());
    EXPECT_EQ(next->log, std::vector<std::string>{"evButtonTapped"});
}

} // namespace
