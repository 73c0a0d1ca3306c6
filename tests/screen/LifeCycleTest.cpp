// The root view controller's life cycle, bindings and delegate roles.

#include "ScreenTestSupport.h"

#include <QApplication>

#include "controls/BottomToolbar.h"
#include "controls/CaptureControlsToolbar.h"
#include "controls/GridView.h"
#include "controls/LevelsView.h"
#include "controls/ManualSettingsToolbar.h"
#include "controls/options/FlashType.h"
#include "core/Constants.h"
#include "core/ManualValueRules.h"
#include "core/SettingsData.h"
#include "core/SharedQueues.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "platform/sensors/SimulatedMotion.h"
#include "tests/platform/sensors/MotionReadings.h"

namespace {

// Drives the root view controller through launch, background, foreground, push and pop, and checks
// what each leaves behind in the screen, the camera and the shared settings. Much of the work is
// queued on the main and serial queues, so a test triggers an event, calls drain() to let the
// queued work finish, and then reads the result. A check placed before the drain is deliberate: it
// shows that the work was queued and not done at once. The life cycle tests read two latches,
// active and paused, together with the session's running flag. Timed behaviour is stepped with
// advance() in seconds.
class LifeCycleTest : public ScreenFixture {
protected:
    bool running() const { return camera().videoSession->isRunning.value(); }
    // Active first, paused second. The tests meet three pairs: (true, false) while the screen
    // runs, (true, true) while another screen covers it, and (false, false) once the app has gone
    // to the background.
    std::pair<bool, bool> latches() const { return {screen().isActive.value(), screen().isPaused.value()}; }
};

TEST_F(LifeCycleTest, LaunchActivatesOnceAndCountsOneLaunch) {
    // The count is kept in the standard defaults and may start at any number, so the test compares
    // differences from this reading, which has to be taken before the launch.
    const auto before = foundation::UserDefaults::standard().integerForKey("appLaunchCount");
    // Capture has to begin before launch(), because the line is printed during it. The comparison
    // is exact, so a second init line or any other output fails the test.
    testing::internal::CaptureStdout();
    launch();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "View controller init\n");
    // Appearance and became-active both asked; the latch let one through.
    EXPECT_EQ(latches(), std::make_pair(true, false));
    EXPECT_TRUE(running());
    EXPECT_TRUE(screen().volumeButtonHandler);
    EXPECT_EQ(foundation::UserDefaults::standard().integerForKey("appLaunchCount"), before + 1);
    application->enterBackground();
    // The deactivation has to finish before the app returns; otherwise the foreground step would
    // not be a second activation.
    drain();
    application->enterForeground();
    drain();
    EXPECT_EQ(foundation::UserDefaults::standard().integerForKey("appLaunchCount"), before + 1)
        << "activations are not launches";
}

TEST_F(LifeCycleTest, StateRowsFollowBackgroundPushAndPop) {
    launch();
    EXPECT_EQ(latches(), std::make_pair(true, false));
    // Covering the screen only suspends it: the session stops and the volume buttons are released,
    // but the active latch and the camera's configuration stay, which is what lets the pop resume
    // without activating again.
    pushOther();
    drain();
    EXPECT_EQ(latches(), std::make_pair(true, true));
    EXPECT_FALSE(running());
    EXPECT_TRUE(camera().isControllerActive.value()) << "suspend leaves the camera configured";
    EXPECT_FALSE(screen().volumeButtonHandler);
    popOther();
    drain();
    EXPECT_EQ(latches(), std::make_pair(true, false));
    EXPECT_TRUE(running());
    EXPECT_TRUE(screen().volumeButtonHandler);
    application->enterBackground();
    drain();
    // Going to the background clears the active latch and does not set the paused one, unlike a
    // push, and the camera gives up its configuration too.
    EXPECT_EQ(latches(), std::make_pair(false, false));
    EXPECT_FALSE(running());
    EXPECT_FALSE(camera().isControllerActive.value());
    EXPECT_FALSE(application->isIdleTimerDisabled());
}

TEST_F(LifeCycleTest, BackgroundWithAnotherScreenOnTopActivatesOnlyAfterThePop) {
    launch();
    pushOther();
    application->enterBackground();
    drain();
    // The push alone would have left (true, true); the background step clears both latches, so the
    // later pop has to do a full activation and not just a resume.
    EXPECT_EQ(latches(), std::make_pair(false, false));
    application->enterForeground();
    drain();
    EXPECT_EQ(latches(), std::make_pair(false, false)) << "not while the other screen is on top";
    EXPECT_FALSE(camera().isControllerActive.value());
    popOther();
    drain();
    EXPECT_EQ(latches(), std::make_pair(true, false));
    EXPECT_TRUE(camera().isControllerActive.value());
    EXPECT_TRUE(running());
}

TEST_F(LifeCycleTest, ASuspendQueuedBeforeAPauseLeavesTheScreenInactiveAndNotPaused) {
    launch();
    // The screen disappears (suspend queued on the serial queue), then the
    // app goes to the background before the serial queue runs.
    nav().pushViewController(std::make_shared<OtherScreen>(), false);
    // No drain comes between the push and this call, so the suspend is still waiting when the
    // pause is requested. If the suspend had the last word, the paused latch would stay set on an
    // inactive screen.
    screen().pause();
    drain();
    EXPECT_EQ(latches(), std::make_pair(false, false));
    EXPECT_FALSE(screen().volumeButtonHandler);
}

TEST_F(LifeCycleTest, AResumeQueuedBeforeAPauseDoesNotOutliveIt) {
    // The two rounds place the pause at different points of the resume, which runs first on the
    // serial queue and then hops to the main queue. Both must end inactive, with the volume
    // buttons unarmed.
    for (const bool pauseFirst : {true, false}) {
        launch();
        pushOther();
        drain();
        nav().popViewController(false); // resume queued on the serial queue
        if (pauseFirst) {
            screen().pause(); // before the resume runs: it finds the screen inactive
        } else {
            // After the resume ran, before its main-queue hop.
            dispatch::mainQueue()->async([this] { screen().pause(); });
        }
        drain();
        EXPECT_EQ(latches(), std::make_pair(false, false)) << pauseFirst;
        EXPECT_FALSE(screen().volumeButtonHandler) << pauseFirst << ": the resume must not arm the buttons";
        screen().activate(); // the next round starts running again
        drain();
        ASSERT_EQ(latches(), std::make_pair(true, false));
    }
}

TEST_F(LifeCycleTest, PauseAndSuspendCancelARunningCountdown) {
    launch();
    sharedSettings()->set("timer", 3); // 5 s
    // Round 0 stops the countdown by covering the screen (suspend), round 1 by going to the
    // background (pause).
    for (int round = 0; round < 2; ++round) {
        // Emptied so that the count below covers this round alone: two contexts from the shutter
        // press to the cancellation, the last of which puts the capture icon back on the watch.
        watchSession->contexts.clear();
        screen().shutterPressed();
        ASSERT_TRUE(camera().isCountdownRunning());
        if (round == 0) {
            pushOther();
            drain();
        } else {
            application->enterBackground();
            drain();
        }
        EXPECT_FALSE(camera().isCountdownRunning()) << round;
        ASSERT_EQ(watchSession->contexts.size(), 2u) << round;
        EXPECT_EQ(*watchSession->contexts.back().at("icon").ifString(), "capture-icon");
        // Only round 0 pushed a screen, so only it has one to pop. Round 1 leaves the app in the
        // background for the wait below.
        if (round == 0) popOther();
        drain();
    }
    // Six seconds outlast the 5 s countdown, so a timer that survived the cancellation would have
    // fired by now and left a capture delegate.
    advance(6);
    EXPECT_EQ(camera().captureDelegateCount(), 0u) << "nothing captured into a stopped session";
    sharedSettings()->set("timer", 0);
}

TEST_F(LifeCycleTest, SuspendPutsTheTorchOutAndResumeRelightsIt) {
    launch();
    auto device = camera().captureDevice.value();
    ASSERT_TRUE(device && device->hasTorch());
    camera().setFlashType(FlashType::torchOn);
    drain();
    // Confirms that the torch is lit first; without this, the check after the push would pass on a
    // torch that never came on.
    ASSERT_TRUE((device->torchMode() == capture::TorchMode::on));
    pushOther();
    drain();
    EXPECT_FALSE((device->torchMode() == capture::TorchMode::on));
    popOther();
    drain();
    EXPECT_TRUE((device->torchMode() == capture::TorchMode::on));
    camera().setFlashType(FlashType::flashAuto);
    drain();
}

TEST_F(LifeCycleTest, TheScreenStaysInPortrait) {
    launch();
    ui::DeviceEnvironment::current().setInterfaceOrientation(ui::InterfaceOrientation::landscapeLeft);
    // Read after the landscape orientation is forced, so only requests made by the push and pop
    // can raise it. The check below asks for more, not for an exact number.
    const int before = ui::interfaceOrientationRequestCount();
    pushOther();
    popOther();
    drain();
    EXPECT_EQ(ui::DeviceEnvironment::current().interfaceOrientation(), ui::InterfaceOrientation::portrait);
    EXPECT_GT(ui::interfaceOrientationRequestCount(), before);
}

TEST_F(LifeCycleTest, SettingsAndReviewOpenOnlyFromTheCameraScreen) {
    launch();
    int made = 0;
    screen().showSettings();
    EXPECT_EQ(nav().viewControllers().size(), 1u) << "nothing registered: nothing happens";
    ViewController::setSettingsFactory([&] {
        ++made;
        return std::make_shared<OtherScreen>();
    });
    ViewController::setPhotoReviewFactory([&] {
        ++made;
        return std::make_shared<OtherScreen>();
    });
    screen().showSettings();
    advance(1);
    EXPECT_EQ(nav().viewControllers().size(), 2u);
    // Settings are on top now, so both calls are refused. That made stays at 1 shows the factories
    // are not even called, rather than a screen being built and dropped.
    screen().showPhotoReview();
    screen().showSettings();
    EXPECT_EQ(nav().viewControllers().size(), 2u) << "not from under another screen";
    EXPECT_EQ(made, 1);
    popOther();
    screen().showPhotoReview();
    advance(1);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(nav().viewControllers().size(), 2u);
}

TEST_F(LifeCycleTest, BindingsDeliverEachSourcesValueOnTheMainQueue) {
    launch();
    auto formats = camera().availableFormats.value();
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(screen().uiController->availableFormatTypes, formats);
    // Set from the test's own thread, yet the interface keeps the old list until the drain: the
    // binding queues its delivery even then.
    camera().availableFormats.set({MediaType::jpg});
    EXPECT_EQ(screen().uiController->availableFormatTypes, formats) << "not before the main queue runs";
    drain();
    EXPECT_EQ(screen().uiController->availableFormatTypes, std::vector<MediaType>{MediaType::jpg});
    screen().motionContoller->videoOrientation.set(capture::VideoOrientation::landscapeLeft);
    drain();
    EXPECT_EQ(camera().deviceOrientation.value(), capture::VideoOrientation::landscapeLeft);
    // Sent after a real orientation has arrived, so the camera has a value that an absent one
    // could wrongly replace.
    screen().motionContoller->videoOrientation.set(std::nullopt);
    drain();
    EXPECT_EQ(camera().deviceOrientation.value(), capture::VideoOrientation::landscapeLeft)
        << "an absent orientation changes nothing";
}

TEST_F(LifeCycleTest, FramesReachTheLoupeOnlyWhileItShowsAndAlwaysSquare) {
    launch();
    auto& viewfinder = *screen().uiController->renderingController;
    auto buffer = media::PixelBuffer::create(64, 48, media::PixelFormat::yuv420BiPlanarFullRange);
    ASSERT_TRUE(buffer);
    RenderData frame;
    frame.sampleBuffer = media::SampleBuffer::create(buffer, media::MediaTime(0, 1));
    frame.cropType = CropType::crop_16x9;
    screen().renderFrame(frame);
    EXPECT_EQ(viewfinder.renderer->currentCrop(), CropType::crop_16x9);
    // Readiness serves as the witness here: the loupe's renderer reports ready until a frame is
    // handed to it, and not ready right after, as the second half of the test shows.
    EXPECT_TRUE(viewfinder.zoomRenderer->isReadyForData()) << "the hidden loupe got nothing";
    advance(0.1);
    viewfinder.iszoomViewContainerVisible = true;
    frame.cropType = CropType::crop_16x9;
    screen().renderFrame(frame);
    EXPECT_EQ(viewfinder.renderer->currentCrop(), CropType::crop_16x9);
    // The same frame reaches both renderers with different crops: 16:9 in the viewfinder, 1:1 in
    // the loupe. Checking both shows that the square crop does not spill over into the main
    // picture.
    EXPECT_EQ(viewfinder.zoomRenderer->currentCrop(), CropType::crop_1x1);
    EXPECT_FALSE(viewfinder.zoomRenderer->isReadyForData());
    viewfinder.iszoomViewContainerVisible = false;
}

TEST_F(LifeCycleTest, TheViewfinderFadesInOnceTheSessionRuns) {
    launch();
    auto& viewfinder = *screen().uiController->renderingController;
    advance(0.2);
    EXPECT_EQ(viewfinder.alpha(), 0) << "the show waits 0.3 s";
    bool shown = false;
    screen().uiController->setViewfinderShownObserver([&] { shown = true; });
    advance(0.2);
    // At 0.4 s the fade, begun at 0.3 s, is still under way until 0.55 s, but alpha() already
    // gives the end value. The observer therefore marks the real end, and the next step to 0.7 s
    // passes it.
    EXPECT_EQ(viewfinder.alpha(), 1);
    EXPECT_FALSE(shown) << "the 0.25 s fade is still running";
    advance(0.3);
    EXPECT_TRUE(shown);
    const auto fade = ui::lastAnimationChanging("alpha");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, 0.25);
}

TEST_F(LifeCycleTest, EveryRefreshFollowsTheLocationSetting) {
    launch();
    // On, off and on again, so that the manager is seen to be created, dropped and created anew.
    for (const bool on : {true, false, true}) {
        sharedSettings()->set("location", on);
        screen().refresh();
        drain();
        EXPECT_EQ(screen().locationController->hasLocationManager(), on) << on;
    }
    // The loop ended with the manager present, so this value has to remove it. No drain follows:
    // the refresh itself must do so.
    sharedSettings()->set("location", "yes"); // not a Bool: off
    screen().refresh();
    EXPECT_FALSE(screen().locationController->hasLocationManager());
}

TEST_F(LifeCycleTest, TwoQuickSwitchesQueueAndEndWhereTheyStarted) {
    launch();
    const int start = camera().currentCamera();
    screen().switchCamera();
    screen().switchCamera();
    EXPECT_EQ(camera().currentCamera(), start) << "queued, not run on the main queue";
    drain();
    EXPECT_EQ(camera().currentCamera(), start);
    // Two switches that were both ignored would also end at the start, so a single one has to show
    // that a switch really takes effect.
    screen().switchCamera();
    drain();
    EXPECT_NE(camera().currentCamera(), start);
}

// What the camera screen shows of the camera, and what the camera it shows
// is doing, in the same terms.
struct Readouts {
    std::string iso, focus, flash;
    bool operator==(const Readouts&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Readouts; it makes a failed comparison readable.
void PrintTo(const Readouts& r, std::ostream* os) {
    *os << "ISO " << r.iso << ", focus " << r.focus << ", flash " << r.flash;
}

TEST_F(LifeCycleTest, AfterEverySideSwitchTheControlsShowTheCurrentCamera) {
    launch();
    UIController& ui = *screen().uiController;
    ManualSettingsToolbar& bar = *ui.bottomToolbar->manualSettingsToolbar();
    const auto shown = [&] {
        return Readouts{
            bar.isoButton()->textLabel()->text().toStdString(),
            bar.focusButton()->textLabel()->text().toStdString(),
            ui.bottomToolbar->captureControlsToolbar()->flashButton()->imageView()->image().name()};
    };
    // Looks the device up on each call, since a switch can change it. The sensitivity is cut to a
    // whole number, or 0 if that fails, and then matched to the nearest entry of the ISO table,
    // because the button shows table values only.
    const auto ofDevice = [&] {
        const auto device = camera().captureDevice.value();
        const int iso = Constants::Manual::isoValues[ManualRules::nearestIsoIndex(
            ManualRules::truncateToInt(device->iso.value()).value_or(0))];
        return Readouts{std::to_string(iso),
                        ManualSettingsToolbar::focusString(device->lensPosition.value()).value_or(""),
                        iconName(camera().currentFlashType())};
    };
    // Forty steps of 0.05 s make 2 s.
    const auto settle = [&] {
        // Long enough for the automatic exposure and focus to come to rest.
        for (int i = 0; i < 40; ++i)
            advance(0.05);
    };
    settle();
    const Readouts back = ofDevice();
    EXPECT_EQ(shown(), back);
    EXPECT_EQ(camera().currentFlashType(), FlashType::flashAuto);
    // Side 1 is the front camera and side 2 the back one, where the launch began, so the second
    // switch returns to it.
    for (const int side : {1, 2}) {
        screen().switchCamera();
        drain();
        settle();
        // Without this, a switch that did nothing would pass the next check, since the controls
        // would still match the unchanged camera.
        ASSERT_EQ(camera().currentCamera(), side);
        EXPECT_EQ(shown(), ofDevice()) << "side " << side;
    }
    EXPECT_EQ(shown(), back) << "the back camera as it was left";
    EXPECT_EQ(camera().currentFlashType(), FlashType::flashAuto)
        << "the flash choice outlives the front camera";
}

TEST_F(LifeCycleTest, TheLevelShowsTheTrueAttitudeSoonAfterItIsSwitchedOn) {
    launch();
    auto device = sensors::SimulatedMotion::shared();
    // The simulated motion device is shared, so it is reset here and again at the end to keep the
    // turn out of other tests.
    device->reset();
    UIController& ui = *screen().uiController;
    ui.gridTypeSelected(GridType::thirds);
    ui.levels3DChanged(false);
    advance(0.5);
    // Turned while the level is off, so the level has to pick up the new attitude after it is
    // switched on, with no further movement to prompt it.
    device->stepTurn(1); // turned 15 degrees clockwise
    advance(0.5);
    // Held still from here: the level, switched on, catches up with it.
    ui.levels3DChanged(true);
    advance(0.2);
    EXPECT_TRUE(sensors::test::readsAs(ui.gridView->levelView()->gravity(), device->gravity()));
    device->reset();
}

TEST_F(LifeCycleTest, ASizeChangeLaysTheScreenOutAgainWithAnimationsBackOn) {
    launch();
    delegate->window->setScreenSize(QSizeF(430, 932));
    // Delivers the events Qt has posted for the new size; the drain after it then runs what they
    // queued.
    QApplication::sendPostedEvents();
    drain();
    EXPECT_TRUE(ui::areAnimationsEnabled());
    EXPECT_EQ(screen().view()->frame().size(), nav().view()->frame().size());
    EXPECT_EQ(screen().uiController->frame().width(), 430);
}

} // namespace
