/*
 * Checks how CustomButton turns touches into single tap, double tap and long press actions, how it
 * shows them in colour and how it arranges its icon and label, then how ToggleButton switches on a
 * tap. Button tests record the actions that ran in a log, while toggle tests count valueChanged
 * events. Many gesture tests depend on time: they wait until a recogniser must have decided, then
 * compare the whole log, so a stray extra action fails too.
 */
#include "tests/platform/ui/UiTestSupport.h"

#include "controls/CustomButton.h"
#include "controls/ToggleButton.h"
#include "platform/ui/SystemColors.h"

#include <string>
#include <vector>

using namespace ui;

namespace {

class CustomButtonTest : public uitest::WidgetTest {
protected:
    // Image and text are set before the layout settles, so a test starts with both the icon and
    // the label visible.
    CustomButton* makeButton(QRectF frame = {100, 300, 80, 80}) {
        auto* button = make<CustomButton>();
        window->addSubview(button);
        button->setFrame(frame);
        button->imageView()->setImage(Image::named("iso"));
        button->textLabel()->setText("ISO");
        settle();
        return button;
    }

    // Sets all three actions, which enables all three recognisers. A single tap then has to wait
    // for the double tap to be ruled out.
    void recordActions(CustomButton* button) {
        button->setSingleTapAction([this](CustomButton&) { log.push_back("single"); });
        button->setDoubleTapAction([this](CustomButton&) { log.push_back("double"); });
        button->setLongPressAction([this](CustomButton&) { log.push_back("long"); });
    }

    // The gap of 0.1 seconds is short enough for both taps to count as one double tap. It returns
    // right after the second tap, so a caller can still see the flash.
    void doubleTap(QWidget* w) {
        uitest::tapCentre(w);
        advance(0.1);
        uitest::tapCentre(w);
    }

    std::vector<std::string> log;
};

// Colours are compared as packed 8-bit channels, so the way each QColor was built makes no
// difference.
TEST(CustomButtonColoursTest, TheSharedColoursHaveTheirValues) {
    const std::pair<QColor, QColor> colours[] = {
        {CustomButton::selectedTintColor(), ui::SystemColors::red()},
        {CustomButton::normalTintColor(), ui::SystemColors::lightGray()},
        {CustomButton::touchHighlightColor(), QColor::fromRgbF(1, 1, 1, 0.1f)},
        {CustomButton::restingBackgroundColor(), QColor(Qt::transparent)},
        {CustomButton::doubleTapFlashColor(), QColor::fromRgbF(1, 1, 1, 0.5f)},
        {CustomButton::longPressFlashColor(), QColor::fromRgbF(1, 0.5f, 0.5f, 1)},
    };
    for (const auto& [colour, value] : colours)
        EXPECT_EQ(colour.rgba(), value.rgba()) << value.name(QColor::HexArgb).toStdString();
}

// The press lasts a full second, long enough for a long press, and a double tap follows. The fade
// is read before that double tap, since later touches would log newer animations.
TEST_F(CustomButtonTest, WithoutActionsTouchesOnlyHighlight) {
    CustomButton* button = makeButton();
    const QPointF centre = button->bounds().center();
    uitest::press(button, centre);
    EXPECT_EQ(button->backgroundColor(), CustomButton::touchHighlightColor());
    advance(1.0);
    uitest::release(button, centre);
    EXPECT_EQ(button->backgroundColor(), CustomButton::restingBackgroundColor());
    const auto fade = lastAnimationChanging("backgroundColor");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, 0.5);
    EXPECT_FALSE(fade->spring);
    doubleTap(button);
    advance(1.0);
    EXPECT_FALSE(button->singleTapGestureRecognizer()->isEnabled());
    EXPECT_FALSE(button->doubleTapGestureRecognizer()->isEnabled());
    EXPECT_FALSE(button->longPressRecognizer()->isEnabled());
}

// The flash colour stays set for the whole 0.5 seconds of the spring and gives way to the resting
// colour once it ends, hence the checks at 0.49 and 0.51 seconds.
TEST_F(CustomButtonTest, ADoubleTapRunsOnlyTheDoubleTapActionAndSpringsAWhiteFlash) {
    CustomButton* button = makeButton();
    recordActions(button);
    doubleTap(button);
    EXPECT_EQ(log, std::vector<std::string>{"double"});
    EXPECT_EQ(button->backgroundColor(), CustomButton::doubleTapFlashColor());
    const auto flash = lastAnimationChanging("backgroundColor");
    ASSERT_TRUE(flash && flash->spring);
    EXPECT_DOUBLE_EQ(flash->duration, 0.5);
    EXPECT_DOUBLE_EQ(flash->spring->damping, 0.6);
    EXPECT_DOUBLE_EQ(flash->spring->initialVelocity, 0);
    advance(0.49);
    EXPECT_EQ(button->backgroundColor(), CustomButton::doubleTapFlashColor());
    advance(0.02);
    EXPECT_EQ(button->backgroundColor(), CustomButton::restingBackgroundColor());
    // A single tap that was merely delayed would show up in the log during this extra second.
    advance(1.0);
    EXPECT_EQ(log, std::vector<std::string>{"double"});
}

TEST_F(CustomButtonTest, ASingleTapRunsOnlyTheSingleTapActionOnceTheDoubleTapWindowHasPassed) {
    CustomButton* button = makeButton();
    recordActions(button);
    uitest::tapCentre(button);
    EXPECT_TRUE(log.empty());
    advance(0.4);
    EXPECT_EQ(log, std::vector<std::string>{"single"});
    EXPECT_EQ(button->backgroundColor(), CustomButton::restingBackgroundColor()) << "no flash";
}

// The action runs while the finger is still down, by 0.5 seconds. Holding on for 3 more seconds
// must not repeat it, and lifting the finger must not add a single tap.
TEST_F(CustomButtonTest, ALongPressHeldForSecondsRunsOnceWithARedFlash) {
    CustomButton* button = makeButton();
    recordActions(button);
    uitest::press(button, button->bounds().center());
    advance(0.5);
    EXPECT_EQ(log, std::vector<std::string>{"long"});
    EXPECT_EQ(button->backgroundColor(), CustomButton::longPressFlashColor());
    advance(3.0);
    uitest::release(button, button->bounds().center());
    advance(1.0);
    EXPECT_EQ(log, std::vector<std::string>{"long"});
    EXPECT_EQ(button->backgroundColor(), CustomButton::restingBackgroundColor());
}

// The waits of 0.5 seconds keep the gestures apart: without the first one, the single tap could
// join the double tap that follows. Each wait also gives a delayed action time to show itself.
TEST_F(CustomButtonTest, ADisabledButtonRunsNoActionForAnyGesture) {
    CustomButton* button = makeButton();
    recordActions(button);
    button->setEnabled(false);
    // The caller picks this alpha, and touch feedback must leave it alone.
    button->setAlpha(0.3);
    uitest::tapCentre(button);
    advance(0.5);
    doubleTap(button);
    advance(0.5);
    uitest::press(button, button->bounds().center());
    advance(1.0);
    uitest::release(button, button->bounds().center());
    advance(1.0);
    EXPECT_TRUE(log.empty());
    EXPECT_DOUBLE_EQ(button->alpha(), 0.3) << "the disabled look stays";
    // Called directly, the handlers refuse too.
    button->onSingleTap(*button->singleTapGestureRecognizer());
    EXPECT_TRUE(log.empty());
}

TEST_F(CustomButtonTest, SettingAnActionEnablesItsRecogniserAndClearingItDisablesIt) {
    CustomButton* button = makeButton();
    button->setLongPressAction([](CustomButton&) {});
    EXPECT_TRUE(button->longPressRecognizer()->isEnabled());
    button->setLongPressAction({});
    EXPECT_FALSE(button->longPressRecognizer()->isEnabled());
}

// The highlight moves to the content square instead of being drawn twice, so the button's own
// background has to stay at rest.
TEST_F(CustomButtonTest, TheHighlightGoesToTheContentSquareWhenAsked) {
    CustomButton* button = makeButton();
    button->setHighlightContentView(true);
    uitest::press(button, button->bounds().center());
    EXPECT_EQ(button->contentView()->backgroundColor(), CustomButton::touchHighlightColor());
    EXPECT_EQ(button->backgroundColor(), CustomButton::restingBackgroundColor());
    uitest::release(button, button->bounds().center());
}

// One layout case: the button's size, the limit set on its content and the side expected for the
// square.
struct SquareCase {
    QSizeF button;
    QSizeF limit;
    double side;
};

// The side is the minimum of four lengths. A 100 by 30 button with a limit of 60 gives 30, from
// its height; at 100 by 80 the limit wins and gives 60. With no limit, 44 by 90 gives 44, from its
// width.
TEST_F(CustomButtonTest, TheContentSquareIsTheSmallestOfTheLimitAndTheButtonCentredInIt) {
    const double none = CustomButton::unlimitedContentSize;
    for (const SquareCase& c :
         {SquareCase{{100, 30}, {60, 60}, 30}, SquareCase{{100, 80}, {60, 60}, 60},
          SquareCase{{100, 30}, {none, none}, 30}, SquareCase{{44, 90}, {none, none}, 44}}) {
        CustomButton* button = makeButton(QRectF(QPointF(10, 300), c.button));
        button->setMaxContentViewSize(c.limit);
        // The limit is set after makeButton has already settled the layout, so a second pass is
        // needed before reading the frame.
        settle();
        const QRectF square = button->contentView()->frame();
        EXPECT_DOUBLE_EQ(square.width(), c.side);
        EXPECT_DOUBLE_EQ(square.height(), c.side);
        EXPECT_EQ(square.center(), button->bounds().center());
        // The next case puts its button at the same origin, so this one is removed first.
        delete button;
    }
}

// An empty text or a null image hides its view, and the stack then gives its whole area to the one
// that is left. Setting the text again must bring the label back, which the last part checks while
// the icon is gone.
TEST_F(CustomButtonTest, AMissingLabelOrIconGivesAllTheRoomToTheOther) {
    CustomButton* button = makeButton({100, 300, 60, 60});
    EXPECT_FALSE(button->textLabel()->isHidden());
    // Both: the stack shares its height equally.
    EXPECT_DOUBLE_EQ(button->imageView()->frame().height(), button->stackView()->bounds().height() / 2);
    button->textLabel()->setText("");
    settle();
    EXPECT_TRUE(button->textLabel()->isHidden());
    EXPECT_EQ(button->imageView()->frame(), button->stackView()->bounds());
    EXPECT_EQ(button->stackView()->frame().center(), button->contentView()->bounds().center());
    button->textLabel()->setText("ISO");
    button->imageView()->setImage(Image());
    settle();
    EXPECT_TRUE(button->imageView()->isHidden());
    EXPECT_FALSE(button->textLabel()->isHidden());
    EXPECT_EQ(button->textLabel()->frame(), button->stackView()->bounds());
}

// The label is above the icon until told otherwise.
TEST_F(CustomButtonTest, TheLabelStandsAboveOrBelowTheIcon) {
    CustomButton* button = makeButton({100, 300, 60, 60});
    EXPECT_LT(button->textLabel()->frame().top(), button->imageView()->frame().top());
    button->setLabelPosition(CustomButton::LabelPosition::bottom);
    // Repeating the same position must change nothing. The stack is expected to hold exactly two
    // views afterwards, with the icon first.
    button->setLabelPosition(CustomButton::LabelPosition::bottom);
    settle();
    const auto arranged = button->stackView()->arrangedSubviews();
    ASSERT_EQ(arranged.size(), 2u);
    EXPECT_EQ(arranged[0], button->imageView());
    EXPECT_GT(button->textLabel()->frame().top(), button->imageView()->frame().top());
}

// The expected colours are written out as numbers, so a change to the shared system colours fails
// here even though the test of shared colours would still pass.
TEST_F(CustomButtonTest, SelectedAndNormalTintsColourTheIcon) {
    CustomButton* button = makeButton();
    button->setSelectedTint();
    EXPECT_EQ(button->imageView()->tintColor(), QColor(255, 59, 48));
    button->setNormalTint();
    EXPECT_EQ(button->imageView()->tintColor(), QColor(170, 170, 170));
}

// Toggles are 300 by 50 by default, and the layout test relies on those numbers. The events
// counter goes up by one for each valueChanged the toggle sends.
class ToggleButtonTest : public uitest::WidgetTest {
protected:
    ToggleButton* makeToggle(QRectF frame = {0, 300, 300, 50}) {
        auto* toggle = make<ToggleButton>();
        window->addSubview(toggle);
        toggle->setFrame(frame);
        toggle->textLabel()->setText("Show 3D level");
        toggle->addAction(ControlEvent::valueChanged, [this](Control&) { ++events; });
        settle();
        return toggle;
    }
    int events = 0;
};

// The image, its tint and the selected state have to change together on each tap, and the running
// event count shows that no tap reports twice.
TEST_F(ToggleButtonTest, EachTapSwitchesItAndSendsOneValueChanged) {
    ToggleButton* toggle = makeToggle();
    EXPECT_FALSE(toggle->isSelected());
    uitest::tapCentre(toggle);
    EXPECT_TRUE(toggle->isSelected());
    EXPECT_EQ(toggle->imageView()->image(), Image::named("checkbox-on"));
    EXPECT_EQ(toggle->imageView()->tintColor(), CustomButton::selectedTintColor());
    EXPECT_DOUBLE_EQ(lastAnimationChanging("tintColor")->duration, 0.5);
    EXPECT_EQ(events, 1);
    uitest::tapCentre(toggle);
    EXPECT_FALSE(toggle->isSelected());
    EXPECT_EQ(toggle->imageView()->image(), Image::named("checkbox-off"));
    EXPECT_EQ(toggle->imageView()->tintColor(), CustomButton::normalTintColor());
    EXPECT_EQ(events, 2);
}

// Calling setOn twice must leave it on, not flip it back. The event count stays at zero because
// valueChanged is kept for taps by the user.
TEST_F(ToggleButtonTest, SwitchingFromCodeSendsNothing) {
    ToggleButton* toggle = makeToggle();
    toggle->setOn();
    toggle->setOn();
    EXPECT_TRUE(toggle->isSelected());
    toggle->setOff();
    EXPECT_EQ(events, 0);
}

// A disabled toggle must neither change its state nor report a change.
TEST_F(ToggleButtonTest, ADisabledToggleDoesNotSwitch) {
    ToggleButton* toggle = makeToggle();
    toggle->setEnabled(false);
    uitest::tapCentre(toggle);
    EXPECT_FALSE(toggle->isSelected());
    EXPECT_EQ(events, 0);
}

// The margin is 25. A 20-point image centred at 35 spans 25 to 45, and the label starts another 25
// further on, at 70, so its centre is at 70 plus half its width. The vertical centre is half of
// the 50-point height.
TEST_F(ToggleButtonTest, TheImageStandsAMarginFromTheEdgeAndTheLabelAMarginBeyondIt) {
    ToggleButton* toggle = makeToggle();
    const double l = toggle->textLabel()->frame().width();
    EXPECT_DOUBLE_EQ(toggle->imageView()->center().x(), 35);
    EXPECT_DOUBLE_EQ(toggle->textLabel()->center().x(), l / 2 + 70);
    EXPECT_DOUBLE_EQ(toggle->imageView()->center().y(), 25);
    EXPECT_EQ(toggle->imageView()->frame().size(), QSizeF(20, 20));
    // With the label on the left, the layout is mirrored: the image centre is at 300 - 35 = 265,
    // and the label's right edge is at 300 - 70 = 230.
    toggle->setLabelPosition(ToggleButton::LabelPosition::left);
    settle();
    EXPECT_DOUBLE_EQ(toggle->imageView()->center().x(), 265);
    EXPECT_DOUBLE_EQ(toggle->textLabel()->center().x(), 300 - l / 2 - 70);
}

} // namespace
