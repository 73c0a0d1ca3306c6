/*
 * Drives the capture row of the bottom toolbar with simulated touches and checks its layout, where
 * its taps end up and how its feedback is animated. The fixture places a toolbar in a window with
 * a recording owner as delegate; the tests then tap the row's buttons and read the owner's log,
 * the presenter's push count or the animation log. Tests step time on between a touch and its
 * check, so the order of taps, waits and checks matters throughout.
 */
#include "tests/controls/ToolbarTestSupport.h"

#include "controls/BottomToolbar.h"
#include "controls/CaptureButton.h"
#include "controls/CaptureControlsToolbar.h"

#include <numbers>

using namespace ui;

namespace {

// The disc while a finger is down.
const QColor pressedRed = QColor::fromRgbF(1, 0, 0, 0.7f);

class CaptureControlsTest : public toolbartest::ToolbarTest {
protected:
    // The base set-up must run first, since the window and the owner used here come from it. The
    // delegate is in place before the layout settles, and the row is fetched last.
    void SetUp() override {
        ToolbarTest::SetUp();
        bottom = make<BottomToolbar>();
        window->addSubview(bottom);
        bottom->setFrame({0, 644, 375, 180});
        bottom->setDelegate(owner);
        settle();
        bar = bottom->captureControlsToolbar();
    }
    BottomToolbar* bottom = nullptr;
    CaptureControlsToolbar* bar = nullptr;
};

// The row starts at 99 in a toolbar 180 high, which leaves 81. Its 375 points of width are split
// 15% to each end button (56.25), 20% each to timer and flash (75) and 30% to the capture button
// (112.5).
TEST_F(CaptureControlsTest, TheRowSharesItsWidthAndTheRingIsAsWideAsTheRowIsHigh) {
    EXPECT_EQ(bar->frame(), QRectF(0, 99, 375, 81));
    const std::pair<View*, QRectF> frames[] = {{bar->previewButton(), {0, 0, 56.25, 81}},
                                               {bar->timerButton(), {56.25, 0, 75, 81}},
                                               {bar->captureButton(), {131.25, 0, 112.5, 81}},
                                               {bar->flashButton(), {243.75, 0, 75, 81}},
                                               {bar->switchCameraButton(), {318.75, 0, 56.25, 81}}};
    // Positions and widths are fractions of the row, so they are compared with a small tolerance
    // for rounding.
    for (const auto& [view, frame] : frames) {
        EXPECT_NEAR(view->frame().x(), frame.x(), 1e-9);
        EXPECT_NEAR(view->frame().width(), frame.width(), 1e-9);
        EXPECT_DOUBLE_EQ(view->frame().height(), frame.height());
    }
    CaptureButton* capture = bar->captureButton();
    // The capture button is 112.5 wide but 81 high, so the ring takes the smaller side and sits in
    // the middle. A corner radius of half that side, 40.5, makes it a circle.
    EXPECT_EQ(capture->outerButtonView()->frame().size(), QSizeF(81, 81));
    EXPECT_EQ(capture->outerButtonView()->frame().center(), capture->bounds().center());
    EXPECT_DOUBLE_EQ(capture->outerButtonView()->cornerRadius(), 40.5);
    EXPECT_DOUBLE_EQ(capture->outerButtonView()->borderWidth(), 4);
    EXPECT_EQ(capture->outerButtonView()->borderColor(), QColor::fromRgbF(1, 1, 1, 0.5f));
    // The disc is 88% of the ring, 71.28 across, and the image inside it is 40% of the disc, about
    // 28.51.
    EXPECT_NEAR(capture->insideButtonView()->frame().width(), 81 * 0.88, 1e-9);
    EXPECT_TRUE(capture->outerButtonView()->clipsToBounds());
    EXPECT_TRUE(capture->insideButtonView()->clipsToBounds());
    EXPECT_NEAR(capture->imageView()->frame().width(), 81 * 0.88 * 0.4, 1e-9);
    EXPECT_EQ(capture->imageView()->tintColor(), QColor::fromRgbF(0.8f, 0, 0));

    const std::tuple<CustomButton*, const char*, ContentMode> icons[] = {
        {bar->previewButton(), "button-border", ContentMode::scaleAspectFill},
        {bar->timerButton(), "timer-off", ContentMode::center},
        {bar->flashButton(), "flash-off", ContentMode::center},
        {bar->switchCameraButton(), "camera-switch", ContentMode::center}};
    for (const auto& [button, icon, mode] : icons) {
        EXPECT_EQ(button->imageView()->image().name(), icon);
        EXPECT_EQ(button->imageView()->contentMode(), mode);
        EXPECT_EQ(button->maxContentViewSize(), QSizeF(44, 44));
        EXPECT_TRUE(button->highlightContentView());
        // The 44-point limit decides the size here, because even the narrowest button is larger at
        // 56.25 by 81.
        EXPECT_EQ(button->contentView()->frame().size(), QSizeF(44, 44));
    }
    EXPECT_DOUBLE_EQ(bar->previewButton()->imageView()->cornerRadius(), 10);
    EXPECT_TRUE(bar->previewButton()->imageView()->clipsToBounds());
}

// The log is cleared before each tap and compared as a whole, so a second call or a call to the
// wrong method fails as well as a missing one. The preview button is left out of the table because
// its tap goes to the presenter instead.
TEST_F(CaptureControlsTest, EachTapReachesTheOwnerAndTheGalleryOpensTheReviewOnlyOnTop) {
    const std::pair<View*, const char*> taps[] = {{bar->timerButton(), "timerButtonTapped"},
                                                  {bar->captureButton(), "captureButtonTapped"},
                                                  {bar->flashButton(), "flashButtonTapped"},
                                                  {bar->switchCameraButton(), "switchCameraButtonTapped"}};
    for (const auto& [button, call] : taps) {
        owner->log.clear();
        tapAndWait(button);
        EXPECT_EQ(owner->log, std::vector<std::string>{call});
    }
    owner->log.clear();
    tapAndWait(bar->previewButton());
    tapAndWait(bar->previewButton());
    EXPECT_EQ(owner->presenter->pushes, 2) << "one push per tap";
    EXPECT_TRUE(owner->log.empty()) << "the toolbar completes the gallery tap itself";
    // With the presenter no longer on top, a third tap must leave the count at 2.
    owner->presenter->onTop = false;
    tapAndWait(bar->previewButton());
    EXPECT_EQ(owner->presenter->pushes, 2);
}

TEST_F(CaptureControlsTest, AGoneOwnerOrPresenterDropsEveryTap) {
    // This copy keeps the presenter alive after the owner lets go of it, so its push count can
    // still be read.
    auto presenter = owner->presenter;
    owner->presenter.reset();
    tapAndWait(bar->previewButton());
    EXPECT_EQ(presenter->pushes, 0);
    // Zero pushes would also be the result if the touches had missed. Counting recognitions shows
    // that the taps did arrive and were dropped later. The watch starts after the first preview
    // tap, so the expected 5 is one for each button in the loop.
    const toolbartest::RecognitionWatch watch{
        bar->previewButton()->singleTapGestureRecognizer(), bar->timerButton()->singleTapGestureRecognizer(),
        bar->captureButton()->singleTapGestureRecognizer(), bar->flashButton()->singleTapGestureRecognizer(),
        bar->switchCameraButton()->singleTapGestureRecognizer()};
    owner.reset();
    for (View* button :
         std::initializer_list<View*>{bar->previewButton(), bar->timerButton(), bar->captureButton(),
                                      bar->flashButton(), bar->switchCameraButton()})
        tapAndWait(button);
    EXPECT_EQ(watch.count(), 5u) << "each tap was recognised";
    EXPECT_EQ(presenter->pushes, 0);
    auto next = std::make_shared<fakes::RecordingDelegate>();
    // A new owner is attached and given a second to receive anything left over from the earlier
    // taps. The last tap then shows that the toolbar still works with it.
    bottom->setDelegate(next);
    advance(1);
    EXPECT_TRUE(next->log.empty()) << "nothing kept for a later owner";
    tapAndWait(bar->captureButton());
    EXPECT_EQ(next->log, std::vector<std::string>{"captureButtonTapped"});
}

// The button stands alone here, outside the toolbar, so nothing has given it an action. Touch
// feedback must not depend on the recogniser, which stays disabled until an action is set.
TEST_F(CaptureControlsTest, ACaptureButtonWithoutActionReddensButNeverTaps) {
    auto* capture = make<CaptureButton>();
    window->addSubview(capture);
    capture->setFrame({100, 100, 112, 80});
    settle();
    EXPECT_FALSE(capture->singleTapGestureRecognizer()->isEnabled());
    int taps = 0;
    const QPointF c = capture->bounds().center();
    uitest::press(capture, c);
    EXPECT_EQ(capture->insideButtonView()->backgroundColor(), pressedRed);
    uitest::release(capture, c);
    const auto fade = lastAnimationChanging("backgroundColor");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, 0.5);
    EXPECT_EQ(capture->insideButtonView()->backgroundColor(), QColor(Qt::white));

    capture->setSingleTapAction([&](CaptureButton&) { ++taps; });
    EXPECT_TRUE(capture->singleTapGestureRecognizer()->isEnabled());
    tapAndWait(capture);
    EXPECT_EQ(taps, 1);
    // An empty function clears the action, so the next tap leaves the count at 1.
    capture->setSingleTapAction({});
    tapAndWait(capture);
    EXPECT_EQ(taps, 1);
}

TEST_F(CaptureControlsTest, TheDiscFadesBackOnTheClock) {
    CaptureButton* capture = bar->captureButton();
    const QPointF c = capture->bounds().center();
    uitest::press(capture, c);
    advance(0.3);
    // The presentation colour is what is on screen at this moment, as opposed to the value the
    // view has been set to. After 0.3 seconds of holding it must not have started to fade.
    EXPECT_EQ(capture->insideButtonView()->presentationBackgroundColor(), pressedRed)
        << "red while the finger stays down";
    uitest::release(capture, c);
    const auto fade = lastAnimationChanging("backgroundColor");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, CaptureButton::fadeDuration);
    EXPECT_EQ(capture->insideButtonView()->presentationBackgroundColor(), QColor(Qt::white));
}

TEST_F(CaptureControlsTest, TwoQuickSwitchTapsSpinTheIconFromRestTwice) {
    ImageView* icon = bar->switchCameraButton()->imageView();
    // Drops animations logged during set-up, so that the count below covers just the two taps.
    clearAnimationLog();
    uitest::tapCentre(bar->switchCameraButton());
    // The second tap lands 0.1 seconds into a spin that lasts 0.5, so the first one is still
    // running.
    advance(0.1);
    uitest::tapCentre(bar->switchCameraButton());
    advance(0.5);
    // The switch button has no double tap: each tap is its own.
    EXPECT_EQ(owner->log, (std::vector<std::string>{"switchCameraButtonTapped", "switchCameraButtonTapped"}));
    int spins = 0;
    for (const AnimationRecord& r : animationLog())
        if (r.changed("transform")) {
            ++spins;
            EXPECT_DOUBLE_EQ(r.duration, 0.5);
        }
    EXPECT_EQ(spins, 2);
    // Each spin starts again from no rotation. If the second added to the first, the icon would
    // end at two pi and look as if it had never turned.
    EXPECT_DOUBLE_EQ(icon->transform().rotation, std::numbers::pi)
        << "half a turn from rest, not a whole one";
}

} // namespace
