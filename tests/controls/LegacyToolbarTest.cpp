/*
 * Drives a BottomToolbarViewOld with simulated touches and compares the calls that arrive in the
 * owner's log. SetUp builds the ten buttons itself, places them in the view tree and then hands
 * them to the bar, so the tests can touch them through the fixture's pointers. Gesture timing
 * matters throughout: a single tap is reported late, and tests move the clock on before they read
 * the log. The last two tests leave the bar aside and check CenteredButton's layout and the
 * delegate interface on their own.
 */
#include "tests/controls/ToolbarTestSupport.h"

#include "controls/BottomToolbarDelegateOld.h"
#include "controls/BottomToolbarViewOld.h"
#include "controls/CenteredButton.h"
#include "controls/TouchButton.h"
#include "platform/ui/SystemColors.h"

#include <numbers>
#include <type_traits>

using namespace ui;

namespace {

class LegacyToolbarTest : public toolbartest::ToolbarTest {
protected:
    void SetUp() override {
        // The base fixture goes first because the window and the owner are used right below.
        ToolbarTest::SetUp();
        legacy = make<BottomToolbarViewOld>();
        window->addSubview(legacy);
        legacy->setFrame({0, 544, 390, 300});
        legacy->setDelegate(owner);
        double x = 0;
        for (CenteredButton** slot : {&wb, &iso, &ev, &shutter, &focus}) {
            // Each manual button gets a cell of its own, because the tests expect its highlight to
            // fall on the superview and not on the button. Five cells of 78 fill the width of 390.
            auto* cell = make<View>();
            legacy->addSubview(cell);
            cell->setFrame({x, 0, 78, 100});
            *slot = make<CenteredButton>();
            cell->addSubview(*slot);
            (*slot)->setFrame({0, 0, 78, 100});
            x += 78;
        }
        x = 0;
        // The capture row is five squares of 78 at y 150, which gives the touch point (39, 39) and
        // the 0.2 * 78 corner radius used further down.
        for (TouchButton** slot : {&preview, &timer, &capture, &flash, &cameraSwitch}) {
            *slot = make<TouchButton>();
            legacy->addSubview(*slot);
            (*slot)->setFrame({x, 150, 78, 78});
            x += 78;
        }
        legacy->setWbButton(wb);
        legacy->setIsoButton(iso);
        legacy->setEvButton(ev);
        legacy->setShutterButton(shutter);
        legacy->setFocusButton(focus);
        legacy->setPreviewButton(preview);
        legacy->setTimerButton(timer);
        legacy->setCaptureButton(capture);
        legacy->setFlashButton(flash);
        legacy->setCameraSwitchButton(cameraSwitch);
        settle();
    }

    BottomToolbarViewOld* legacy = nullptr;
    CenteredButton *wb = nullptr, *iso = nullptr, *ev = nullptr, *shutter = nullptr, *focus = nullptr;
    TouchButton *preview = nullptr, *timer = nullptr, *capture = nullptr, *flash = nullptr,
                *cameraSwitch = nullptr;
};

TEST_F(LegacyToolbarTest, ManualButtonsSendTheirThreeGestures) {
    // The three names are in the order the gestures are made, since the log is compared as a
    // whole.
    const std::tuple<CenteredButton*, const char*, const char*, const char*> cases[] = {
        {wb, "whiteBalanceButtonTapped", "whiteBalanceButtonDoubleTapped", "whiteBalanceButtonLongPressed"},
        {iso, "isoButtonTapped", "isoButtonDoubleTapped", "isoButtonLongPressed"},
        {ev, "evButtonTapped", "evButtonDoubleTapped", "evButtonLongPressed"},
        {shutter, "shutterButtonTapped", "shutterButtonDoubleTapped", "shutterButtonLongPressed"},
        {focus, "focusButtonTapped", "focusButtonDoubleTapped", "focusButtonLongPressed"}};
    for (const auto& [button, tap, doubleTapCall, longCall] : cases) {
        owner->log.clear();
        EXPECT_EQ(button->highlightView(), button->superview());
        // The wait keeps this tap apart from the double tap that follows, which could otherwise
        // take it as its first touch.
        tapAndWait(button);
        doubleTap(button);
        longPress(button);
        // An exact match also shows that the double tap added no single tap and that no other
        // button answered.
        EXPECT_EQ(owner->log, (std::vector<std::string>{tap, doubleTapCall, longCall}));
    }
}

TEST_F(LegacyToolbarTest, ASingleTapWaitsForTheDoubleTapToFail) {
    // A bare tap without the wait, so that the test can look at the log while the double tap is
    // still possible.
    uitest::tapCentre(iso);
    advance(0.2);
    EXPECT_TRUE(owner->log.empty());
    // Together 0.5 seconds have passed, so the limit for a second tap lies between 0.2 and 0.5
    // seconds.
    advance(0.3);
    EXPECT_EQ(owner->log, std::vector<std::string>{"isoButtonTapped"});
}

TEST_F(LegacyToolbarTest, CaptureRowButtonsSendAtEveryLift) {
    // The preview button is left out because its tap shows up as a push on the presenter; it is
    // tried after the loop.
    const std::pair<TouchButton*, const char*> cases[] = {{timer, "timerButtonTapped"},
                                                          {capture, "captureButtonTapped"},
                                                          {flash, "flashButtonTapped"},
                                                          {cameraSwitch, "switchCameraButtonTapped"}};
    for (const auto& [button, call] : cases) {
        owner->log.clear();
        // Without a container of its own the capture button highlights itself, like the rest of
        // this row.
        EXPECT_EQ(button->highlightView(), button);
        // Lifted far outside the button: still sent.
        uitest::press(button, {39, 39});
        EXPECT_EQ(button->backgroundColor(), QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.2f))
            << "the highlight grey";
        // The row starts at 544 + 150 = 694 in the window, so 200 above it is 494, which is above
        // the bar's top edge as well.
        uitest::move(button, {39, -200});
        uitest::release(button, {39, -200});
        EXPECT_EQ(owner->log, std::vector<std::string>{call});
        EXPECT_EQ(button->backgroundColor().alpha(), 0) << "clear again";
        // The grey fades out over half a second.
        EXPECT_DOUBLE_EQ(lastAnimationChanging("backgroundColor")->duration, 0.5);
    }
    // The camera switch was pressed once in the loop, and that press left its image half a turn
    // round.
    EXPECT_DOUBLE_EQ(cameraSwitch->imageView()->transform().rotation, std::numbers::pi);
    tapAndWait(preview);
    EXPECT_EQ(owner->presenter->pushes, 1);
    // With the presenter no longer on top, the second tap must not push again, so the count stays
    // at 1.
    owner->presenter->onTop = false;
    tapAndWait(preview);
    EXPECT_EQ(owner->presenter->pushes, 1);
}

TEST_F(LegacyToolbarTest, LayoutRoundsTheButtonsAndTheCaptureContainerHighlightsRed) {
    auto* container = make<View>();
    auto* sub = make<View>();
    legacy->addSubview(container);
    // The two heights differ so that each radius can be told apart: 0.3 * 60 = 18 for the
    // container and 0.3 * 40 = 12 for the inner view.
    container->setFrame({150, 240, 90, 60});
    container->addSubview(sub);
    sub->setFrame({10, 10, 70, 40});
    legacy->setCaptureButtonContainer(container);
    legacy->setCaptureButtonSubContainer(sub);
    legacy->layoutSubviews();
    EXPECT_DOUBLE_EQ(preview->cornerRadius(), 0.2 * 78);
    EXPECT_DOUBLE_EQ(container->cornerRadius(), 18);
    EXPECT_DOUBLE_EQ(sub->cornerRadius(), 12);
    EXPECT_TRUE(sub->backgroundPattern());
    // Once a container is set, the capture button's highlight moves from the button to the
    // container, with white and red in place of the grey.
    EXPECT_EQ(capture->highlightView(), container);
    EXPECT_EQ(capture->normalColor(), QColor(Qt::white));
    EXPECT_EQ(capture->selectedColor(), SystemColors::red());
}

TEST_F(LegacyToolbarTest, WithoutAnOwnerEveryActionIsIgnored) {
    // Counts the touches independently of the owner. Without it an empty log could also mean that
    // the taps missed their buttons.
    int pressed = 0;
    for (Control* b : std::initializer_list<Control*>{wb, iso, focus, preview, capture, cameraSwitch})
        b->addAction(ControlEvent::touchUpInside, [&](Control&) { ++pressed; });
    // The long press is not a touch-up action, so its recogniser is watched separately.
    const toolbartest::RecognitionWatch watch{focus->longPressRecognizer()};
    owner.reset();
    for (View* b : std::initializer_list<View*>{wb, iso, focus, preview, capture, cameraSwitch})
        tapAndWait(b);
    longPress(focus);
    // Calls the handler directly too, which has to cope with a missing owner and adds nothing to
    // the count of six.
    legacy->onPreviewButtonPressed();
    EXPECT_EQ(pressed, 6) << "each button sent its action";
    EXPECT_EQ(watch.count(), 1u);
    auto next = std::make_shared<fakes::RecordingDelegate>();
    legacy->setDelegate(next);
    // A full second is longer than the wait for a single tap, so a call that was merely delayed
    // would have shown up in the new log.
    advance(1);
    EXPECT_TRUE(next->log.empty()) << "nothing kept for a later owner";
    tapAndWait(iso);
    EXPECT_EQ(next->log, std::vector<std::string>{"isoButtonTapped"});
}

TEST_F(LegacyToolbarTest, ACenteredButtonPutsItsTitleAboveTheMiddleAndItsImageBelow) {
    struct Case {
        const char* title;
        const char* image;
    };
    const Case cases[] = {{"ISO", "iso"}, {"", "iso"}, {"ISO", ""}, {"", ""}};
    for (const Case& c : cases) {
        // A new button for each case, so no title or image carries over from the one before.
        auto* button = make<CenteredButton>();
        window->addSubview(button);
        button->setFrame({0, 0, 78, 100});
        button->setTitle(c.title);
        button->imageView()->setImage(Image::named(c.image));
        button->layoutIfNeeded();
        const std::string name = std::string(c.title) + "/" + c.image;
        const Label* title = button->titleLabel();
        EXPECT_EQ(title->textAlignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        // A plain button's title height (the text's own within 78 by 100)
        // and image width (the image's own, at most 78).
        const double h = *c.title ? std::min(100.0, title->sizeThatFits({78, 100}).height()) : 0;
        const QSizeF image = button->imageView()->image().size();
        const double w = std::min(78.0, image.width());
        // The title's frame is 30 high whatever the text needs, but it starts one text height
        // above the middle. A text 20 high starts at y 30 and ends on the middle line at 50.
        EXPECT_EQ(title->frame(), QRectF(0, 50 - h, 78, 30)) << name;
        // The image hangs from the middle with a fixed height of 23 and is centred by its own
        // width: 24 wide gives x = (78 - 24) / 2 = 27.
        EXPECT_EQ(button->imageView()->frame(), QRectF((78 - w) / 2, 50, w, 23)) << name;
        if (*c.title) EXPECT_GT(h, 0) << "the title stands on the middle";
        // The wanted size: a plain button's without an image, else the image
        // with the title under it.
        const QSizeF text = *c.title ? title->intrinsicContentSize() : QSizeF(0, 0);
        const QSizeF plain(image.width() + text.width(), std::max(image.height(), text.height()));
        const QSizeF wanted = button->intrinsicContentSize();
        if (!*c.image) {
            EXPECT_EQ(wanted, plain) << name;
        } else {
            // The width is still the sum of image and title, although the two are stacked.
            EXPECT_DOUBLE_EQ(wanted.width(), plain.width()) << name;
            // The title is measured at that width with practically unlimited height, so nothing
            // but the width can wrap it.
            const double under = *c.title ? title->sizeThatFits({plain.width(), 1e9}).height() : 0;
            EXPECT_DOUBLE_EQ(wanted.height(), image.height() + under) << name;
        }
        EXPECT_EQ(button->labelSize(), QSizeF(0, 12));
        delete button;
    }
}

TEST(BottomToolbarDelegateOldTest, ItsTwentyCallsKeepTheNewBarsNames) {
    static_assert(std::is_abstract_v<BottomToolbarDelegateOld>);
    // Every method is marked override, so renaming or dropping a call in the interface stops this
    // from compiling.
    struct Adopter : BottomToolbarDelegateOld {
        std::vector<std::string> log;
        void whiteBalanceButtonTapped() override { log.push_back("wb"); }
        void whiteBalanceButtonDoubleTapped() override { log.push_back("wb2"); }
        void whiteBalanceButtonLongPressed() override { log.push_back("wbL"); }
        void isoButtonTapped() override { log.push_back("iso"); }
        void isoButtonDoubleTapped() override { log.push_back("iso2"); }
        void isoButtonLongPressed() override { log.push_back("isoL"); }
        void evButtonTapped() override { log.push_back("ev"); }
        void evButtonDoubleTapped() override { log.push_back("ev2"); }
        void evButtonLongPressed() override { log.push_back("evL"); }
        void shutterButtonTapped() override { log.push_back("sh"); }
        void shutterButtonDoubleTapped() override { log.push_back("sh2"); }
        void shutterButtonLongPressed() override { log.push_back("shL"); }
        void focusButtonTapped() override { log.push_back("f"); }
        void focusButtonDoubleTapped() override { log.push_back("f2"); }
        void focusButtonLongPressed() override { log.push_back("fL"); }
        void previewButtonTapped() override { log.push_back("preview"); }
        void timerButtonTapped() override { log.push_back("timer"); }
        void captureButtonTapped() override { log.push_back("capture"); }
        void flashButtonTapped() override { log.push_back("flash"); }
        void switchCameraButtonTapped() override { log.push_back("switch"); }
    };
    // A further pure virtual call in the interface would leave Adopter abstract and fail here.
    static_assert(!std::is_abstract_v<Adopter>, "the twenty calls are all it asks for");
    Adopter adopter;
    // Calling through the base reference shows that the calls are dispatched to the adopter.
    BottomToolbarDelegateOld& old = adopter;
    old.focusButtonLongPressed();
    old.captureButtonTapped();
    EXPECT_EQ(adopter.log, (std::vector<std::string>{"fL", "capture"}));
}

} // namespace
