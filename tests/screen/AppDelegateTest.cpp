// URLs, launch with and without one, and watch messages.

#include "ScreenTestSupport.h"

#include "core/CameraController.h"
#include "core/SettingsData.h"

namespace {

// The rows fix the rule: the host is split at its dots, empty parts are dropped, and the part
// right after the first "mode" decides. So "a.b.mode.photo.extra" gives the back camera, while
// "mode.mode.photo" gives none, because "mode" is followed by "mode". User, port, path and scheme
// play no part.
TEST(AppDelegateURL, HostsSelectTheCameraExactlyAsWritten) {
    struct Row {
        const char* url;
        std::optional<CameraType> camera;
    };
    const Row rows[] = {
        {"vantorelle://mode.photo", CameraType::back},
        {"vantorelle://mode.selfie", CameraType::front},
        {"vantorelle://mode..selfie", CameraType::front},        // empty parts dropped
        {"vantorelle://a.b.mode.photo.extra", CameraType::back}, // parts around it
        {"https://mode.photo/path?q=1", CameraType::back},       // the scheme is not examined
        {"vantorelle://user@mode.selfie:80/x", CameraType::front},
        {"vantorelle://mode.video", std::nullopt},
        {"vantorelle://mode", std::nullopt},
        {"vantorelle://photo.mode", std::nullopt},
        {"vantorelle://Mode.Photo", std::nullopt}, // case-sensitive: no lowercasing
        {"vantorelle://mode.PHOTO", std::nullopt},
        {"vantorelle://mode.mode.photo", std::nullopt},
        {"vantorelle:mode.photo", std::nullopt}, // no host
        {"vantorelle:///mode.photo", std::nullopt},
    };
    for (const Row& row : rows) {
        // A new delegate for each row, so that a camera requested by one row cannot pass for the
        // result of the next.
        AppDelegate delegate;
        delegate.handleURL(row.url);
        EXPECT_EQ(delegate.cameraToStart, row.camera) << row.url;
    }
}

// There is one pending request, not a queue: selfie and then photo leaves the back camera. A URL
// that names no camera must not reset it, though openURL() still returns true.
TEST(AppDelegateURL, ALaterURLWinsAndAnUnknownOneLeavesTheRequest) {
    AppDelegate delegate;
    ui::Application application(nullptr);
    EXPECT_TRUE(delegate.openURL(application, "vantorelle://mode.selfie"));
    EXPECT_TRUE(delegate.openURL(application, "vantorelle://mode.photo"));
    EXPECT_EQ(delegate.cameraToStart, CameraType::back);
    EXPECT_TRUE(delegate.openURL(application, "vantorelle://nothing")) << "reported handled in every case";
    EXPECT_EQ(delegate.cameraToStart, CameraType::back);
}

class LaunchTest : public ScreenFixture {};

TEST_F(LaunchTest, WithoutURLTheBackCameraRunsAndTheWatchSessionIsActivated) {
    launch();
    EXPECT_TRUE(screen().isActive.value());
    EXPECT_FALSE(screen().isPaused.value());
    EXPECT_TRUE(camera().isControllerActive.value());
    EXPECT_EQ(camera().currentCamera(), int(CameraType::back));
    EXPECT_EQ(watchSession->activations, 1);
    // The session has to hold this very delegate, since that is the object which answers the
    // watch's messages.
    EXPECT_EQ(watchSession->delegate().get(), delegate.get());
    EXPECT_TRUE(nav().isNavigationBarHidden());
    EXPECT_TRUE(application->isIdleTimerDisabled());
}

TEST_F(LaunchTest, ASelfieURLAtLaunchStartsOnTheFrontAndIsCleared) {
    launch("vantorelle://mode.selfie");
    EXPECT_EQ(camera().currentCamera(), int(CameraType::front));
    // The request is used up by the activation. Left in place, it would choose the front camera
    // again at the next one.
    EXPECT_FALSE(delegate->cameraToStart);
}

TEST_F(LaunchTest, AURLWhileRunningTakesEffectAtTheNextActivation) {
    launch();
    // While the screen is active the URL is only remembered. The check after drain() shows that no
    // camera switch was queued either; the switch comes with the return to the foreground.
    application->openURL("vantorelle://mode.selfie");
    drain();
    EXPECT_EQ(camera().currentCamera(), int(CameraType::back)) << "not before an activation";
    application->enterBackground();
    drain();
    EXPECT_FALSE(screen().isActive.value());
    application->enterForeground();
    drain();
    EXPECT_EQ(camera().currentCamera(), int(CameraType::front));
    EXPECT_FALSE(delegate->cameraToStart);
}

TEST_F(LaunchTest, AURLForTheCurrentSideIsClearedAndForcesNoLens) {
    launch();
    // With the session's input taken away, only a forced lens switch puts
    // one back: an activation without a URL forces the lens, one with a URL
    // for the side already current does not.
    const auto removeInputs = [this] {
        // The removals are grouped into one configuration change, so the session applies them
        // together at the commit.
        camera().videoSession->beginConfiguration();
        for (auto& input : camera().videoSession->inputs.value())
            camera().videoSession->removeInput(input);
        camera().videoSession->commitConfiguration();
    };
    // Each case pairs a URL with the number of inputs expected after activation: 1 where the lens
    // was forced and an input came back, 0 where it was not.
    const std::pair<const char*, std::size_t> cases[] = {{nullptr, 1u}, {"vantorelle://mode.photo", 0u}};
    for (const auto& [url, inputs] : cases) {
        application->enterBackground();
        drain();
        // The inputs go only once the screen is in the background and its work has drained, so an
        // input found later can only come from the activation being tested.
        removeInputs();
        // Opened before the return to the foreground, so that the activation finds the request
        // waiting.
        if (url) application->openURL(url);
        application->enterForeground();
        drain();
        EXPECT_TRUE(camera().isControllerActive.value());
        EXPECT_FALSE(delegate->cameraToStart);
        EXPECT_EQ(camera().currentCamera(), int(CameraType::back));
        EXPECT_EQ(camera().videoSession->inputs.value().size(), inputs) << (url ? url : "no URL");
    }
}

// Watch messages ---------------------------------------------------------------

class WatchMessageTest : public ScreenFixture {
protected:
    /// Sends a message as the session does; true when the reply came with {}.
    bool send(const foundation::Dictionary& message) {
        // The counter is read as soon as the call returns, with no drain() between, so a reply
        // sent later counts as missing. A second reply fails too.
        int replies = 0;
        bool empty = false;
        delegate->sessionDidReceiveMessage(*watchSession, message, [&](const foundation::Dictionary& reply) {
            ++replies;
            empty = reply.empty();
        });
        return replies == 1 && empty;
    }
};

TEST_F(WatchMessageTest, EveryMessageIsAnsweredAtOnceAndOnlyGoodActionsAct) {
    launch();
    ViewController::setSettingsFactory([] { return std::make_shared<OtherScreen>(); });
    const int before = camera().currentCamera();
    // Three messages that must be answered but do nothing: an action that is not a string, a
    // message without an action, and an action with an unknown name.
    EXPECT_TRUE(send({{"action", 7}}));
    EXPECT_TRUE(send({{"other", "switch_camera"}}));
    EXPECT_TRUE(send({{"action", "fly"}}));
    // Anything a bad message had queued would run here, before the camera is compared. Only then
    // is the good action sent, which shows that the same road does work.
    drain();
    EXPECT_EQ(camera().currentCamera(), before);
    EXPECT_TRUE(send({{"action", "switch_camera"}}));
    drain();
    EXPECT_NE(camera().currentCamera(), before);
}

TEST_F(WatchMessageTest, ActionsAreDroppedWithAnotherScreenOnTopOrInTheBackground) {
    launch();
    const int before = camera().currentCamera();
    pushOther();
    EXPECT_TRUE(send({{"action", "switch_camera"}}));
    drain();
    EXPECT_EQ(camera().currentCamera(), before);
    // The other screen is taken away again, so that in the second half the background is the only
    // reason left to drop the action.
    popOther();
    drain();
    application->enterBackground();
    drain();
    // The reply does not tell the watch whether the action was carried out: a dropped one is
    // answered with the same empty dictionary.
    EXPECT_TRUE(send({{"action", "switch_camera"}}));
    drain();
    EXPECT_EQ(camera().currentCamera(), before);
}

TEST_F(WatchMessageTest, CaptureWithTheSelfTimerTellsTheWatchAndASecondCaptureCancels) {
    launch();
    // The stored number is a choice and not a count of seconds: 2 stands for the 3 s timer, 0 for
    // none.
    sharedSettings()->set("timer", 2); // 3 s
    EXPECT_TRUE(send({{"action", "capture"}}));
    drain();
    EXPECT_TRUE(camera().isCountdownRunning());
    // The same action means cancel while the countdown runs, so the watch needs no message of its
    // own for that.
    EXPECT_TRUE(send({{"action", "capture"}}));
    drain();
    EXPECT_FALSE(camera().isCountdownRunning());
    // One context for the start, showing the stop icon, and one for the cancel, putting the
    // capture icon back. The count must hold before the two are indexed.
    ASSERT_EQ(watchSession->contexts.size(), 2u);
    EXPECT_EQ(*watchSession->contexts[0].at("icon").ifString(), "capture-stop-icon");
    EXPECT_EQ(*watchSession->contexts[1].at("icon").ifString(), "capture-icon");
    sharedSettings()->set("timer", 0);
}

TEST_F(WatchMessageTest, NoWatchAppMeansNoContextAndAFailedUpdatePrintsOneLine) {
    launch();
    watchSession->installed = false;
    screen().sendToWatch({{"icon", "capture-icon"}});
    EXPECT_TRUE(watchSession->contexts.empty());
    watchSession->installed = true;
    watchSession->failWith = "peer gone";
    // Output is captured around the failing update alone, so the comparison covers everything that
    // call prints.
    testing::internal::CaptureStdout();
    screen().sendToWatch({{"icon", "capture-icon"}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: peer gone\n");
}

TEST_F(WatchMessageTest, ADeactivatedSessionIsActivatedAgain) {
    launch();
    delegate->sessionDidDeactivate(*watchSession);
    // The launch accounts for the first activation, so 2 means exactly one more.
    EXPECT_EQ(watchSession->activations, 2);
}

} // namespace
