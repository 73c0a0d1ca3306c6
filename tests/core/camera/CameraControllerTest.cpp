/*
 * Runs CameraController on devices built from named profiles and checks the session, the device,
 * the published values and the calls its delegate receives. CameraRig joins the controller to a
 * recording delegate and a settings store. Queued work waits in the fixture's manual scheduler
 * until rig.drain() or scheduler->advance() runs it, so a test acts, drains and only then looks.
 * Side 2 is the back camera and side 1 the front, and each side keeps its own lens and manual
 * settings. A switch, a stored setting or a change on the device goes in, and new device state and
 * delegate calls come out.
 */
#include "CameraTestSupport.h"

#include "core/Constants.h"
#include "core/PhotoSettingsRecipe.h"
#include "core/SharedQueues.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/media/PixelBuffer.h"
#include "platform/vision/DetectedObjectObservation.h"

#include <gtest/gtest.h>

#include <algorithm>

using capture::DevicePosition;
using capture::DeviceType;

namespace {

// Asks the session and not the controller's captureDevice, so a test can check the two separately.
// The text "none" stands for a session without a device.
std::string sessionDevice(const CameraController& c) {
    const auto d = c.videoSession->currentDevice();
    return d ? d->uniqueID() : "none";
}

// Works on its own copy of the calls. Showing and hiding the viewfinder has its own timing and its
// own test, so comparisons of the other calls leave it out.
std::vector<std::string> withoutViewfinder(std::vector<std::string> calls) {
    std::erase_if(calls, [](const std::string& c) { return c == "showViewfinder" || c == "hideViewfinder"; });
    return calls;
}

} // namespace

class CameraControllerTest : public ::testing::Test {
protected:
    // As a member it exists before the test body creates a controller and is destroyed after the
    // body's locals, so queued work has a scheduler for the controller's whole life.
    dispatch::ScopedManualScheduler scheduler;
};

TEST_F(CameraControllerTest, FreshControllerHoldsNothing) {
    loadProfile("three-lens-phone");
    // Created directly and not through CameraRig, so neither the bindings nor the first
    // configuration have run.
    const auto controller = CameraController::create();
    EXPECT_EQ(controller->captureDevice.value(), nullptr);
    EXPECT_EQ(controller->camera(1), nullptr);
    EXPECT_EQ(controller->camera(2), nullptr);
    // -1 means that no face is followed. 0 cannot serve for that, because it is a valid face
    // number.
    EXPECT_EQ(controller->trackedFaceID.value(), -1);
    EXPECT_EQ(controller->currentCamera(), 2);
    EXPECT_FALSE(controller->isCountdownRunning());
    EXPECT_EQ(controller->currentFormatType(), MediaType::jpg);
    EXPECT_EQ(controller->currentCropType(), CropType::crop_4x3);
    EXPECT_EQ(controller->currentFlashType(), FlashType::flashAuto);
    EXPECT_EQ(controller->currentTorchLevel(), 100);
    EXPECT_TRUE(controller->doCalculateHistogram());
    EXPECT_TRUE(controller->videoSession->inputs.value().empty());
    EXPECT_TRUE(controller->videoSession->outputs().empty());
}

TEST_F(CameraControllerTest, BindingsRunOnceWithTheObserversInitialValues) {
    loadProfile("three-lens-phone");
    const auto controller = CameraController::create();
    controller->bindCaptureObservers();
    // The first values arrive as queued work, so they are there to read only after the scheduler
    // has run.
    scheduler->runUntilIdle();
    EXPECT_EQ(controller->isoValue.value(), 12);
    EXPECT_EQ(controller->exposureBiasValue.value(), 0);
    EXPECT_EQ(controller->shutterSpeedValue.value(), 0); // a zero duration has no denominator
    EXPECT_EQ(controller->whiteBalanceValue.value(), 0); // no device yet
    EXPECT_TRUE(controller->availableFormats.value().empty());
}

TEST_F(CameraControllerTest, FirstConfigurationAddsTheBackWideInputAndFourOutputs) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    EXPECT_EQ(sessionDevice(c), rig.back()->input(DeviceType::builtInWideAngleCamera)->device()->uniqueID());
    EXPECT_EQ(rig.device(), rig.back()->input(DeviceType::builtInWideAngleCamera)->device());
    EXPECT_EQ(c.captureDeviceObserver.device(), rig.device());
    // The photo, video, depth and metadata outputs.
    EXPECT_EQ(c.videoSession->outputs().size(), 4u);
    EXPECT_EQ(c.videoSession->sessionPreset(), capture::SessionPreset::photo);
    EXPECT_FALSE(c.videoSession->automaticallyConfiguresApplicationAudioSession());
    EXPECT_TRUE(c.videoOutput->alwaysDiscardsLateVideoFrames());
    EXPECT_TRUE(c.depthOutput->isFilteringEnabled());
    EXPECT_EQ(c.metaOutput->metadataObjectTypes(),
              std::vector<capture::MetadataObjectType>{capture::MetadataObjectType::face});
    EXPECT_EQ(c.photoOutput()->maxPhotoQualityPrioritization(), capture::QualityPrioritization::quality);
    EXPECT_TRUE(c.photoOutput()->isHighResolutionCaptureEnabled());
    EXPECT_TRUE(c.photoOutput()->isLinearRAWEnabled());
    EXPECT_TRUE(rig.back()->input(DeviceType::builtInWideAngleCamera)->unifiedAutoExposureDefaultsEnabled());
    // Configuring does not start the session. That is left to startVideoSession() or
    // startSession().
    EXPECT_FALSE(c.videoSession->isRunning.value());
}

TEST_F(CameraControllerTest, ConfigurationWithoutAnInputForTheCurrentLensDoesNothing) {
    auto profile = loadProfile("three-lens-phone");
    // A back side without a wide camera: the side's current lens has no input.
    std::erase_if(profile.cameras, [](const auto& cam) {
        // Only the back wide camera goes and the other back lenses stay. It is the missing current
        // lens, and not an empty side, that has to stop the configuration.
        return cam.position == DevicePosition::back && cam.type == DeviceType::builtInWideAngleCamera;
    });
    CameraRig rig(profile);
    EXPECT_TRUE(rig.controller->videoSession->inputs.value().empty());
    EXPECT_TRUE(rig.controller->videoSession->outputs().empty());
    EXPECT_EQ(rig.device(), nullptr);
}

// A forced lens switch is one ordered trace: the session stops, swaps its
// input and starts again; then the device gets the side's settings and the
// screen hears of the new state, in this order.
TEST_F(CameraControllerTest, ForcedLensSwitchTrace) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    c.startVideoSession();
    rig.drain();
    // Filled by the session and device subscriptions while the switch runs. They listen for
    // changes only, so the values present at the time of subscribing do not appear in it.
    std::vector<std::string> trace;
    auto running = c.videoSession->isRunning.sinkChanges(
        [&](const bool& on) { trace.push_back(on ? "session.start" : "session.stop"); });
    // The list of inputs is published when the old input leaves and again when the new one enters,
    // which is why a switch shows as "none" followed by the new camera.
    auto inputs = c.videoSession->inputs.sinkChanges([&](const std::vector<capture::CaptureInputPtr>& list) {
        const auto d =
            list.empty() ? nullptr : std::dynamic_pointer_cast<capture::CaptureDeviceInput>(list.front());
        trace.push_back("session.inputs=" + (d ? d->device()->uniqueID() : std::string("none")));
    });
    const auto tele = rig.back()->input(DeviceType::builtInTelephotoCamera)->device();
    auto bias = tele->exposureTargetBias.sinkChanges(
        [&](const float& b) { trace.push_back("device.bias=" + std::to_string(b)); });
    auto torch = tele->torchLevel.sinkChanges(
        [&](const float& level) { trace.push_back("device.torch=" + std::to_string(level)); });
    // The side's own bias and a lit torch must both follow the switch.
    rig.manual().evBiasValue.setIfChanged(-1.0f);
    // The level is a percentage: 40 must reach the device as 0.4, which std::to_string writes as
    // 0.400000 in the trace.
    c.setCurrentFlashType(FlashType::torchOn);
    c.setCurrentTorchLevel(40);
    rig.delegate->clear();

    // Forced, so the whole sequence runs without regard to which lens is in use.
    c.switchLens(DeviceType::builtInTelephotoCamera, true);
    rig.drain();
    // These calls are appended after the drain, so they stand behind the session and device
    // entries whatever the moment they arrived. The order inside each group is the order in which
    // things happened.
    for (const auto& call : withoutViewfinder(rig.delegate->calls()))
        trace.push_back(call);

    // The numbers are raw values, with the one in force after the semicolon: crops 1 to 4 with 1,
    // and flash types 1, 2, 3 and 5 with 5, the lit torch. In updateZoomRange, "reset" tells the
    // slider to start over, where a mere refresh says "keep".
    const std::vector<std::string> expected{
        "session.stop",
        "session.inputs=none",
        "session.inputs=" + tele->uniqueID(),
        "session.start",
        "device.bias=-1.000000",
        "device.torch=0.400000",
        "setDeviceData",
        "updateManualSettings(none)",
        "updateZoomRange(10,reset)",
        "updateCropIcon(1,2,3,4;1)",
        "updateFlashTypes(1,2,3,5;5)",
        "updateLensSwitcher(ultraWide,wide,telephoto,dual,dualWide;telephoto)",
        "showTrackingMessage(0)",
        "resetFocusAndExposureAreas",
        "updateTrackedFaces(0)",
    };
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(rig.device(), tele);
    EXPECT_EQ(rig.back()->currentInput.value(), DeviceType::builtInTelephotoCamera);
    EXPECT_EQ(rig.delegate->deviceData->isoRange, (IndexRange{5, 19}));
    EXPECT_TRUE(c.videoSession->isRunning.value());
}

TEST_F(CameraControllerTest, UnforcedSwitchToTheLensInUseOrAMissingOneDoesNothing) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    c.startVideoSession();
    rig.drain();
    rig.delegate->clear();
    // Counts changes of the running state, so a single restart would already add two: one for the
    // stop and one for the start.
    int restarts = 0;
    auto running = c.videoSession->isRunning.sinkChanges([&](const bool&) { ++restarts; });
    // The wide lens is the one in use, and the telephoto lens does not exist on this phone. Both
    // requests have to end before they touch the session or the delegate.
    c.switchLens(DeviceType::builtInWideAngleCamera, false);
    c.switchLens(DeviceType::builtInTelephotoCamera, false);
    rig.drain();
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(rig.delegate->calls().empty());
    EXPECT_EQ(rig.back()->currentInput.value(), DeviceType::builtInWideAngleCamera);
}

TEST_F(CameraControllerTest, ARefusedInputLeavesTheOldOneInTheSession) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    const auto wide = rig.device();
    // Answers true for the inputs the session is to refuse. Only the telephoto camera is refused,
    // so the wide one can still be put back.
    c.videoSession->setInputRefusal([](const capture::CaptureInput& input) {
        const auto* d = dynamic_cast<const capture::CaptureDeviceInput*>(&input);
        return d && d->device()->deviceType() == DeviceType::builtInTelephotoCamera;
    });
    rig.delegate->clear();
    // In a switch that succeeds the old input leaves before the new one enters, as the trace above
    // shows. A refusal therefore has to end with the wide input in the session and the side's
    // current lens set to match it.
    c.switchLens(DeviceType::builtInTelephotoCamera, false);
    rig.drain();
    EXPECT_EQ(sessionDevice(c), wide->uniqueID());
    EXPECT_EQ(rig.device(), wide);
    EXPECT_EQ(rig.back()->currentInput.value(), DeviceType::builtInWideAngleCamera);
    // Nothing was brought up to date, and the switcher shows the lens in use.
    EXPECT_EQ(withoutViewfinder(rig.delegate->calls()),
              std::vector<std::string>{"updateLensSwitcher(ultraWide,wide,telephoto,dual,dualWide;wide)"});
    // The failed switch must not leave the session without a synchronizer, since the old camera
    // goes on delivering frames through it.
    ASSERT_TRUE(c.synchronizerOutput());
}

TEST_F(CameraControllerTest, ARefusedSideSwitchStaysOnTheSide) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    const auto wide = rig.device();
    // Refuses by position, so it does not matter which front lens the controller tries.
    c.videoSession->setInputRefusal([](const capture::CaptureInput& input) {
        const auto* d = dynamic_cast<const capture::CaptureDeviceInput*>(&input);
        return d && d->device()->position() == DevicePosition::front;
    });
    c.switchCamera();
    rig.drain();
    EXPECT_EQ(c.currentCamera(), 2);
    EXPECT_EQ(rig.device(), wide);
    // The side number, the device and the lens list have to go back together. A list taken from
    // the front would offer lenses that the camera in use does not have.
    EXPECT_EQ(rig.delegate->lensTypes, rig.back()->inputTypes());
    EXPECT_EQ(rig.delegate->currentLens, DeviceType::builtInWideAngleCamera);
}

TEST_F(CameraControllerTest, ASideWhoseCurrentLensItLacksCannotBeSwitchedTo) {
    // A front side with only a TrueDepth camera: a side starts on its wide lens.
    auto profile = loadProfile("three-lens-phone");
    std::erase_if(profile.cameras, [](const auto& cam) {
        return cam.position == DevicePosition::front && cam.type == DeviceType::builtInWideAngleCamera;
    });
    CameraRig rig(profile);
    rig.activate();
    // The side's current lens has no input here, and the controller does not pick the TrueDepth
    // camera in its place. The switch ends where it began.
    rig.controller->switchCamera();
    rig.drain();
    EXPECT_EQ(rig.controller->currentCamera(), 2);
    EXPECT_EQ(rig.device()->position(), DevicePosition::back);
}

TEST_F(CameraControllerTest, TheShippedProfilesSwitchToTheFrontWideLens) {
    // Each profile gets its own rig, so the second switch starts from the back again.
    for (const char* name : {"three-lens-phone", "pad"}) {
        CameraRig rig(name);
        rig.activate();
        rig.controller->switchCamera();
        rig.drain();
        EXPECT_EQ(rig.controller->currentCamera(), 1) << name;
        EXPECT_EQ(rig.device()->position(), DevicePosition::front) << name;
        EXPECT_EQ(rig.device()->deviceType(), DeviceType::builtInWideAngleCamera) << name;
    }
}

TEST_F(CameraControllerTest, EachSideRemembersItsLens) {
    CameraRig rig(withFrontWide(loadProfile("three-lens-phone")));
    auto& c = *rig.controller;
    rig.activate();
    c.switchLens(DeviceType::builtInUltraWideCamera, false);
    // Follows the lens switch with no drain between them. The back side must still remember the
    // ultra wide lens chosen just before.
    c.switchCamera();
    rig.drain();
    EXPECT_EQ(c.currentCamera(), 1);
    EXPECT_EQ(rig.device()->deviceType(), DeviceType::builtInWideAngleCamera);
    EXPECT_EQ(rig.device()->position(), DevicePosition::front);
    EXPECT_EQ(rig.delegate->lensTypes, (std::vector<DeviceType>{DeviceType::builtInWideAngleCamera,
                                                                DeviceType::builtInTrueDepthCamera}));
    // Moves the front side off its starting lens, so that the last switch below can tell a
    // remembered lens from the default one.
    c.switchLens(DeviceType::builtInTrueDepthCamera, false);
    c.switchCamera();
    rig.drain();
    EXPECT_EQ(c.currentCamera(), 2);
    EXPECT_EQ(rig.device()->deviceType(), DeviceType::builtInUltraWideCamera);
    EXPECT_EQ(rig.delegate->currentLens, DeviceType::builtInUltraWideCamera);
    // A second visit to the front has to find the TrueDepth lens chosen there, not the wide lens
    // on which the side began.
    c.switchCamera();
    rig.drain();
    EXPECT_EQ(rig.device()->deviceType(), DeviceType::builtInTrueDepthCamera);
}

TEST_F(CameraControllerTest, SideSwitchWithoutAnInputOnTheOtherSideDoesNothing) {
    auto profile = loadProfile("one-lens-phone");
    // Removes the front cameras altogether, where an earlier test removes only the wide one. The
    // controller has to stay on the back in both cases.
    std::erase_if(profile.cameras, [](const auto& cam) { return cam.position == DevicePosition::front; });
    CameraRig rig(profile);
    rig.activate();
    rig.controller->switchCamera();
    rig.drain();
    EXPECT_EQ(rig.controller->currentCamera(), 2);
    EXPECT_EQ(rig.device()->position(), DevicePosition::back);
}

TEST_F(CameraControllerTest, SynchronizerJoinsDepthOnlyWhenTheCameraDeliversIt) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    c.switchLens(DeviceType::builtInDualCamera, false); // depth
    rig.drain();
    ASSERT_TRUE(c.synchronizerOutput());
    // Video and depth. The synchronizer hands the two over together, so it may wait only for
    // outputs that really deliver.
    EXPECT_EQ(c.synchronizerOutput()->dataOutputs().size(), 2u);
    EXPECT_EQ(c.synchronizerOutput()->delegate().get(), &c);
    EXPECT_EQ(c.synchronizerOutput()->delegateCallbackQueue()->label(), "vantorelle.video-queue");

    c.switchLens(DeviceType::builtInTelephotoCamera, false); // no depth
    rig.drain();
    ASSERT_TRUE(c.synchronizerOutput());
    // Compared as a list and not just by length, to show that it is the video output that stays.
    EXPECT_EQ(c.synchronizerOutput()->dataOutputs(), std::vector<capture::CaptureOutputPtr>{c.videoOutput});

    // Held here so that the synchronizer can still be examined after the controller has let go of
    // it.
    const auto old = c.synchronizerOutput();
    // Without a live video connection there is nothing left to join. The controller must drop the
    // synchronizer and also clear the old one's delegate, so that it no longer calls back into the
    // controller.
    c.videoOutput->connection(capture::MediaType::video)->setEnabled(false);
    c.configureSynchronizer();
    EXPECT_EQ(c.synchronizerOutput(), nullptr);
    EXPECT_EQ(old->delegate(), nullptr);
}

// The viewfinder's portrait look follows depth delivery, so depth belongs to
// the cameras built for it (two lenses or a depth sensor); the single lenses
// show a plain picture. A side that measures depth keeps a depth camera for
// the depth selector.
TEST_F(CameraControllerTest, OnTheShippedProfilesOnlyTheDepthCamerasDeliverDepth) {
    const auto isDepthCamera = [](DeviceType t) {
        return t == DeviceType::builtInDualCamera || t == DeviceType::builtInDualWideCamera ||
               t == DeviceType::builtInTrueDepthCamera;
    };
    // What each side of a profile is expected to contain. Whether a given lens delivers depth is
    // then worked out from its type, so the table needs no entry for each lens.
    struct Case {
        const char* profile;
        bool backDepthCamera, frontDepthCamera;
    } cases[] = {
        {"three-lens-phone", true, true},
        {"one-lens-phone", false, false},
        {"pad", false, false},
    };
    for (const auto& k : cases) {
        CameraRig rig(k.profile);
        auto& c = *rig.controller;
        rig.activate();
        // The back comes first because a rig starts there, which saves a switch in the first
        // round.
        for (const int side : {2, 1}) {
            if (c.currentCamera() != side) {
                c.switchCamera();
                rig.drain();
            }
            ASSERT_EQ(c.currentCamera(), side) << k.profile;
            const auto types = c.currentSide()->inputTypes();
            EXPECT_EQ(std::any_of(types.begin(), types.end(), isDepthCamera),
                      side == 2 ? k.backDepthCamera : k.frontDepthCamera)
                << k.profile << " side " << side;
            for (const auto type : types) {
                // Forced, so that the lens already in use goes through the full reconfiguration as
                // well and is not skipped.
                c.switchLens(type, true);
                rig.drain();
                const std::string where = std::string(k.profile) + " side " + std::to_string(side) + " " +
                                          capture::deviceTypeName(type);
                ASSERT_EQ(rig.device()->deviceType(), type) << where;
                const bool depth = isDepthCamera(type);
                EXPECT_EQ(c.photoOutput()->isDepthDataDeliverySupported(), depth) << where;
                EXPECT_EQ(c.photoOutput()->isDepthDataDeliveryEnabled(), depth) << where;
                // The photo road's matte comes with the dual and TrueDepth cameras.
                EXPECT_EQ(c.photoOutput()->isPortraitEffectsMatteDeliveryEnabled(),
                          type == DeviceType::builtInDualCamera || type == DeviceType::builtInTrueDepthCamera)
                    << where;
                // The connection may be missing altogether for a camera without depth, so it is
                // tested before it is asked whether it is active. Either way counts as no depth.
                const auto connection = c.depthOutput->connection(capture::MediaType::depthData);
                EXPECT_EQ(connection && connection->isActive(), depth) << where;
                ASSERT_TRUE(c.synchronizerOutput()) << where;
                // A lens with depth gives two outputs, video and depth; one without gives video
                // alone.
                EXPECT_EQ(c.synchronizerOutput()->dataOutputs().size(), depth ? 2u : 1u) << where;
            }
        }
    }
}

TEST_F(CameraControllerTest, StartAndStopActOnlyWhileActive) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    // Manual exposure serves as the mark of a start that took effect: starting hands the side's
    // settings to the device, which then shows custom exposure at ISO 400.
    m.isoState.setIfChanged(SettingStateType::manual);
    m.shutterState.setIfChanged(SettingStateType::manual);
    m.isoValue.setIfChanged(400);
    m.exposureDurationValue.setIfChanged(0.01f);

    // An inactive controller must neither start the session nor touch the device, so both are
    // checked.
    c.startSession(); // not active
    EXPECT_FALSE(c.videoSession->isRunning.value());
    EXPECT_NE(rig.device()->exposureMode(), capture::ExposureMode::custom);

    c.isControllerActive.setIfChanged(true);
    c.startSession();
    EXPECT_TRUE(c.videoSession->isRunning.value());
    EXPECT_EQ(rig.device()->exposureMode(), capture::ExposureMode::custom);
    EXPECT_FLOAT_EQ(rig.device()->iso.value(), 400);

    // Already running: nothing is applied again.
    m.isoValue.setIfChanged(800);
    // Had this call applied the settings again, the device would now be at ISO 800.
    c.startSession();
    EXPECT_FLOAT_EQ(rig.device()->iso.value(), 400);

    // Stopping has the same condition as starting: while the controller is inactive the call is
    // ignored and the session runs on.
    c.isControllerActive.setIfChanged(false);
    c.stopSession();
    EXPECT_TRUE(c.videoSession->isRunning.value());
    c.isControllerActive.setIfChanged(true);
    c.stopSession();
    EXPECT_FALSE(c.videoSession->isRunning.value());
}

TEST_F(CameraControllerTest, ViewfinderShowsOnlyAfterTheDelayAndOnlyWhileRunning) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    c.startVideoSession();
    rig.drain();
    EXPECT_FALSE(rig.delegate->viewfinderShown);
    // This step and the next bracket the delay: at 0.29 s nothing may show, and at 0.31 s in all
    // the viewfinder must be there.
    scheduler->advance(dispatch::seconds(0.29));
    EXPECT_FALSE(rig.delegate->viewfinderShown);
    scheduler->advance(dispatch::seconds(0.02));
    EXPECT_TRUE(rig.delegate->viewfinderShown);

    // A stop within the delay leaves it hidden.
    c.videoSession->stopRunning();
    rig.drain();
    EXPECT_FALSE(rig.delegate->viewfinderShown);
    // The start sets the delayed showing going and the stop has to make it void. Advancing a full
    // second afterwards goes well past the delay, so a showing still pending would be seen.
    c.videoSession->startRunning();
    rig.drain();
    c.videoSession->stopRunning();
    rig.drain();
    scheduler->advance(dispatch::seconds(1));
    EXPECT_FALSE(rig.delegate->viewfinderShown);

    // Interruptions hide it; their end shows it again after the delay.
    c.videoSession->startRunning();
    scheduler->advance(dispatch::seconds(0.5));
    EXPECT_TRUE(rig.delegate->viewfinderShown);
    c.videoSession->simulateInterruption();
    rig.drain();
    EXPECT_FALSE(rig.delegate->viewfinderShown);
    c.videoSession->simulateInterruptionEnded();
    rig.drain();
    EXPECT_FALSE(rig.delegate->viewfinderShown);
    // The delay counts anew from the end of the interruption, just as it does after a start.
    scheduler->advance(dispatch::seconds(0.31));
    EXPECT_TRUE(rig.delegate->viewfinderShown);

    // A runtime error hides the viewfinder as an interruption does.
    c.videoSession->simulateRuntimeError({capture::ErrorCode::mediaServicesReset, "reset"});
    rig.drain();
    EXPECT_FALSE(rig.delegate->viewfinderShown);
}

TEST_F(CameraControllerTest, NotificationsWithoutADelegateChangeNothing) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    c.setDelegate({});
    c.startVideoSession();
    // Goes past the delay, so the showing that follows the start comes due while there is no
    // delegate.
    scheduler->advance(dispatch::seconds(1));
    c.videoSession->simulateInterruption();
    c.videoSession->simulateInterruptionEnded();
    scheduler->advance(dispatch::seconds(1));
    // Nothing was kept for a delegate that was not there: attached again, it
    // hears of nothing that happened before.
    c.setDelegate(rig.delegate);
    scheduler->advance(dispatch::seconds(1));
    EXPECT_TRUE(rig.delegate->calls().empty());
    // And the road is still open: the next notification reaches it.
    c.videoSession->simulateInterruption();
    rig.drain();
    // The exact list also shows that no late "showViewfinder" from the earlier phases was waiting.
    EXPECT_EQ(rig.delegate->calls(), std::vector<std::string>{"hideViewfinder"});
}

// Offered formats ---------------------------------------------------------------

struct FormatsCase {
    const char* profile;
    // True switches to the front camera before the lists are compared.
    bool front;
    std::vector<MediaType> offered; // the photo output's formats
    std::vector<MediaType> record;  // the capability record's ordered list
};

// Repeats the scheduler because a parameterised test needs TestWithParam as its base and so cannot
// use the fixture above.
class OfferedFormats : public ::testing::TestWithParam<FormatsCase> {
protected:
    dispatch::ScopedManualScheduler scheduler;
};

TEST_P(OfferedFormats, FollowTheCameraInUse) {
    const auto& p = GetParam();
    CameraRig rig(withFrontWide(loadProfile(p.profile)));
    rig.activate();
    if (p.front) {
        rig.controller->switchCamera();
        rig.drain();
    }
    // The photo output's list is compared without regard to order, so both sides are sorted. The
    // list in the capability record is compared as it stands, because there the order counts.
    auto offered = rig.controller->availableFormats.value();
    std::sort(offered.begin(), offered.end());
    auto expected = p.offered;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(rig.delegate->deviceData->formatTypes, p.record);
}

using M = MediaType;
// Only the back of the three-lens phone offers RAW, with eight formats in all. In the record each
// RAW kind is followed by its HEIC pair and then its JPEG pair. The other three cases offer JPEG
// and HEIC alone.
INSTANTIATE_TEST_SUITE_P(
    Profiles, OfferedFormats,
    ::testing::Values(
        FormatsCase{"three-lens-phone",
                    false,
                    {M::jpg, M::heic, M::dng, M::dng_jpg, M::dng_heic, M::ldng, M::ldng_jpg, M::ldng_heic},
                    {M::jpg, M::heic, M::dng, M::dng_heic, M::dng_jpg, M::ldng, M::ldng_heic, M::ldng_jpg}},
        FormatsCase{"three-lens-phone", true, {M::jpg, M::heic}, {M::jpg, M::heic}},
        FormatsCase{"pad", false, {M::jpg, M::heic}, {M::jpg, M::heic}},
        FormatsCase{"one-lens-phone", false, {M::jpg, M::heic}, {M::jpg, M::heic}}));

// An offered format is kept. A RAW pair that is not offered falls back to its processed half, so
// ldng_heic gives HEIC and dng_jpg gives JPEG, and where HEIC is missing too JPEG is the last
// resort. PNG gives way to HEIC even when the full list is on offer.
TEST(FormatFallback, OneRule) {
    const std::vector<M> jpgOnly{M::jpg};
    const std::vector<M> processed{M::jpg, M::heic};
    const std::vector<M> all{M::jpg,      M::heic, M::dng,      M::dng_jpg,
                             M::dng_heic, M::ldng, M::ldng_jpg, M::ldng_heic};
    EXPECT_EQ(CameraController::fallbackFormat(M::ldng_heic, processed), M::heic);
    EXPECT_EQ(CameraController::fallbackFormat(M::ldng_heic, jpgOnly), M::jpg);
    EXPECT_EQ(CameraController::fallbackFormat(M::dng_jpg, processed), M::jpg) << "even with HEIC offered";
    EXPECT_EQ(CameraController::fallbackFormat(M::ldng_jpg, processed), M::jpg);
    EXPECT_EQ(CameraController::fallbackFormat(M::heic, jpgOnly), M::jpg);
    EXPECT_EQ(CameraController::fallbackFormat(M::png, all), M::heic);
    EXPECT_EQ(CameraController::fallbackFormat(M::unknown, jpgOnly), M::jpg);
    EXPECT_EQ(CameraController::fallbackFormat(M::ldng_jpg, all), M::ldng_jpg);
    // Nothing offered yet (no camera connected): the choice stands.
    EXPECT_EQ(CameraController::fallbackFormat(M::dng, {}), M::dng);
    // PNG is the exception: it turns into JPEG even when there are no offers to check it against.
    EXPECT_EQ(CameraController::fallbackFormat(M::png, {}), M::jpg);
}

TEST_F(CameraControllerTest, TheFormatInForceFollowsTheOffersAndTheCropAndZoomRulesFollowIt) {
    CameraRig rig(withFrontWide(loadProfile("three-lens-phone")));
    auto& c = *rig.controller;
    // Stored before activation, because that is when the saved choices are read.
    rig.settings->put("format", rawValue(M::ldng_heic));
    rig.settings->put("crop", rawValue(CropType::crop_16x9));
    rig.activate();
    EXPECT_EQ(c.currentFormatType(), M::ldng_heic);
    EXPECT_EQ(c.currentFormat.value(), M::ldng_heic);
    // The stored 16:9 does not count here: with a RAW format in force the full 4:3 frame is the
    // only crop allowed.
    EXPECT_EQ(rig.delegate->allowedCrops, std::vector<CropType>{CropType::crop_4x3});

    // The front camera has no RAW: what is captured, shown and ruled on is HEIC.
    c.switchCamera();
    rig.drain();
    EXPECT_EQ(c.currentFormat.value(), M::heic);
    EXPECT_EQ(c.currentFormatType(), M::heic);
    EXPECT_EQ(rig.delegate->allowedCrops.size(), 4u);
    // The user's choice is kept for the camera that has it.
    EXPECT_EQ(*rig.settings->object("format")->ifInteger(), rawValue(M::ldng_heic));
    // What decides again is the stored choice and not the HEIC last in force. Had the fallback
    // been saved, the return to the back camera would stay on HEIC.
    c.switchCamera();
    rig.drain();
    EXPECT_EQ(c.currentFormatType(), M::ldng_heic);
    EXPECT_EQ(c.currentFormat.value(), M::ldng_heic);
}

namespace {
// Keeps the format each capture asks for and captures nothing.
class FormatRecorder : public PhotoCaptureDelegateFactory {
public:
    // Called by the controller for a capture, so data holds the format the photo would really be
    // taken in, not just the one shown on screen.
    std::shared_ptr<capture::PhotoCaptureDelegate> makePhotoCaptureDelegate(const CaptureData& data,
                                                                            PhotoCaptureCallbacks) override {
        formats.push_back(data.format);
        return nullptr;
    }
    std::vector<MediaType> formats;
};

std::vector<MediaType> sorted(std::vector<MediaType> list) {
    std::sort(list.begin(), list.end());
    return list;
}
} // namespace

TEST_F(CameraControllerTest, OneListOfFormatsServesTheIconTheRulesAndTheCapture) {
    struct Kind {
        const char* name;
        bool bayer;
        bool linear;
    };
    // The linear-only camera lists a RAW file type but no Bayer pixel format:
    // plain DNG is not something it can capture.
    for (const Kind kind : {Kind{"Bayer and linear", true, true}, Kind{"linear only", false, true},
                            Kind{"Bayer only", true, false}, Kind{"no RAW", false, false}}) {
        // Four kinds of camera and five stored formats give twenty rounds. They hold no table of
        // results: each one checks that the icon, the offers, the crop and zoom rules and the
        // capture agree on one format.
        for (const M stored : {M::dng, M::dng_jpg, M::ldng_heic, M::ldng, M::heic}) {
            SCOPED_TRACE(std::string(kind.name) + ", stored " + std::to_string(rawValue(stored)));
            auto profile = loadProfile("one-lens-phone");
            for (auto& cam : profile.cameras) {
                cam.supportsBayerRAW = kind.bayer;
                cam.supportsLinearRAW = kind.linear;
            }
            CameraRig rig(profile);
            auto& c = *rig.controller;
            rig.settings->put("format", rawValue(stored));
            // Asks for a crop that RAW forbids, so that the rule has something to act on whenever
            // a RAW format comes into force.
            rig.settings->put("crop", rawValue(CropType::crop_16x9));
            rig.activate();
            const auto recorder = std::make_shared<FormatRecorder>();
            c.setPhotoCaptureDelegateFactory(recorder);
            // The press comes after activation, so the capture uses the format in force and not
            // the one stored.
            c.shutterPressed();
            rig.drain();

            const M shown = c.currentFormat.value();
            const auto offered = c.availableFormats.value();
            EXPECT_EQ(sorted(offered), sorted(rig.delegate->deviceData->formatTypes));
            // Whatever was stored, the format shown has to be one that this camera offers.
            EXPECT_NE(std::find(offered.begin(), offered.end(), shown), offered.end());
            EXPECT_EQ(c.currentFormatType(), shown);
            ASSERT_EQ(recorder->formats.size(), 1u);
            EXPECT_EQ(recorder->formats.front(), shown);
            EXPECT_EQ(rig.delegate->allowedCrops.size(),
                      isBayerRawFormat(shown) || isProRawFormat(shown) ? 1u : 4u);
            // Only Bayer RAW holds the zoom at 1. ProRAW limits the crop but keeps the zoom range
            // up to 10, which is why this condition is narrower than the one above.
            EXPECT_EQ(rig.delegate->zoomMax, isBayerRawFormat(shown) ? 1.0f : 10.0f);
        }
    }
}

TEST_F(CameraControllerTest, AStoredFormatThatIsNoFormatChangesOnlyTheOfferedList) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    // MediaType accepts 0 to 9, so 12 cannot be decoded and yields no candidate format.
    rig.settings->put("format", 12);
    int published = -1; // the subscription's first delivery is the present value
    auto token = c.currentFormat.sink([&](const MediaType&) { ++published; });
    c.updateAvailableFormats();
    // Zero means that nothing came after the first delivery: the format in force was not even
    // published again.
    EXPECT_EQ(published, 0);
    EXPECT_EQ(c.currentFormat.value(), M::jpg);
    EXPECT_EQ(c.availableFormats.value().size(), 8u);
}

TEST_F(CameraControllerTest, RecomputingTheSameFormatsPublishesTheFormatInForceAtMostOnce) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    rig.settings->put("format", rawValue(M::heic));
    int lists = -1, formats = -1; // not counting the present values
    auto a = c.availableFormats.sink([&](const std::vector<M>&) { ++lists; });
    auto b = c.currentFormat.sink([&](const M&) { ++formats; });
    c.updateAvailableFormats();
    c.updateAvailableFormats();
    // The list is published on each recomputation, even when it is unchanged. The format is
    // published only when it differs, here once for the step from JPEG to HEIC.
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(formats, 1);
    EXPECT_EQ(c.currentFormat.value(), M::heic);
}

// Saved settings -------------------------------------------------------------------

TEST_F(CameraControllerTest, SavedSettingsOfTheWrongKindTakeTheirFallbacks) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    // 9 is above the highest crop, 42 above the highest format, 0 below the lowest timer, and the
    // flash is text where a number is needed. The torch level differs: it is a number merely out
    // of range, so it is clamped to 100 and not replaced by a default.
    rig.settings->put("crop", 9);
    rig.settings->put("format", 42);
    rig.settings->put("timer", 0);
    rig.settings->put("flash", "torch");
    rig.settings->put("torchLevel", 250);
    rig.settings->put("histogram", 1);
    // A proper value among the bad ones. It has to be taken, which shows that one unusable entry
    // does not stop the rest from being read.
    rig.settings->put("stabilization", false);
    c.applySavedSettings();
    EXPECT_EQ(c.currentCropType(), CropType::crop_4x3);
    EXPECT_EQ(c.currentFormatType(), M::jpg);
    EXPECT_EQ(c.currentTimerType(), TimerType::off);
    EXPECT_EQ(c.currentFlashType(), FlashType::flashAuto);
    EXPECT_EQ(c.currentTorchLevel(), 100);
    EXPECT_TRUE(c.doCalculateHistogram());
    EXPECT_FALSE(c.doUseStabilization.value());

    rig.settings->put("torchLevel", -7);
    // 0 does decode for crop, flash and format, unlike the values above, yet it must end in the
    // same defaults. Checking only whether fromRaw succeeds would not be enough.
    rig.settings->put("crop", 0);
    rig.settings->put("flash", 0);
    rig.settings->put("format", 0);
    c.applySavedSettings();
    EXPECT_EQ(c.currentTorchLevel(), 0);
    EXPECT_EQ(c.currentCropType(), CropType::crop_4x3);
    EXPECT_EQ(c.currentFlashType(), FlashType::flashAuto);
    EXPECT_EQ(c.currentFormatType(), M::jpg);

    // Valid values after two bad rounds show that the fallbacks do not stick.
    rig.settings->put("crop", 3);
    rig.settings->put("flash", 5);
    rig.settings->put("torchLevel", 40);
    rig.settings->put("focusPeaking", true);
    c.applySavedSettings();
    EXPECT_EQ(c.currentCropType(), CropType::crop_3x2);
    EXPECT_EQ(c.currentFlashType(), FlashType::torchOn);
    EXPECT_EQ(c.currentTorchLevel(), 40);
    EXPECT_TRUE(c.doUseFocusPeaking.value());
}

TEST_F(CameraControllerTest, WithoutASettingsStoreTheSwitchesTakeTheirDefaults) {
    // The second argument leaves out the settings store.
    CameraRig rig("one-lens-phone", false);
    auto& c = *rig.controller;
    // Set to true beforehand, so that false afterwards shows the default being applied and not a
    // value that was simply left alone.
    c.doUseFocusPeaking.setIfChanged(true);
    c.applySavedSettings();
    EXPECT_TRUE(c.doCalculateHistogram());
    EXPECT_FALSE(c.doUseFocusPeaking.value());
    EXPECT_FALSE(c.doUseZebraPattern.value());
    EXPECT_TRUE(c.doUseStabilization.value());
    EXPECT_EQ(c.currentCropType(), CropType::crop_4x3);
}

TEST_F(CameraControllerTest, AStoredTorchLevelOutOfRangeNeverReachesTheDevice) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    rig.settings->put("flash", rawValue(FlashType::torchOn));
    rig.settings->put("torchLevel", 250);
    rig.activate();
    // The lens is already in use, so the switch is forced to make the torch setting reach the
    // device.
    c.switchLens(DeviceType::builtInWideAngleCamera, true);
    rig.drain();
    EXPECT_EQ(rig.device()->torchMode(), capture::TorchMode::on);
    // 250 is clamped to 100 percent, and full strength is passed on as a value just below 1.
    EXPECT_FLOAT_EQ(rig.device()->torchLevel.value(), 0.999999f);
}

// Option lists ---------------------------------------------------------------------

TEST_F(CameraControllerTest, ARawFormatForcesTheFullFrameAndSavesIt) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    // 16:9 is in force before RAW is chosen, so the rule has to replace an existing crop and not
    // merely refuse a new one.
    c.setCurrentCropType(CropType::crop_16x9);
    c.setCurrentFormatType(M::ldng_jpg);
    c.updateCropTypes();
    rig.drain();
    EXPECT_EQ(c.currentCropType(), CropType::crop_4x3);
    // The forced crop is saved too; 1 is the raw value of 4:3.
    EXPECT_EQ(*rig.settings->object("crop")->ifInteger(), 1);
    EXPECT_EQ(rig.delegate->allowedCrops, std::vector<CropType>{CropType::crop_4x3});
    // Leaving RAW opens the four crops again but does not bring 16:9 back, since 4:3 has become
    // the choice.
    c.setCurrentFormatType(M::jpg);
    c.updateCropTypes();
    rig.drain();
    EXPECT_EQ(rig.delegate->allowedCrops.size(), 4u);
    EXPECT_EQ(c.currentCropType(), CropType::crop_4x3);
}

TEST_F(CameraControllerTest, ManualExposureTakesTheFlashOutOfTheOffers) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    EXPECT_EQ(rig.delegate->allowedFlash, (std::vector<FlashType>{FlashType::flashAuto, FlashType::flashOn,
                                                                  FlashType::flashOff, FlashType::torchOn}));
    // ISO alone is made manual. One manual exposure control is enough to take the flash away,
    // while the torch, which burns steadily, stays on offer.
    rig.manual().isoState.setIfChanged(SettingStateType::manual);
    c.updateFlashTypes();
    rig.drain();
    EXPECT_EQ(rig.delegate->allowedFlash, (std::vector<FlashType>{FlashType::flashOff, FlashType::torchOn}));
    // Automatic flash was in force and is no longer offered, so flash off takes its place. It is
    // stored as well, under raw value 3.
    EXPECT_EQ(c.currentFlashType(), FlashType::flashOff);
    EXPECT_EQ(*rig.settings->object("flash")->ifInteger(), 3);
}

TEST_F(CameraControllerTest, ACameraWithoutFlashOrTorchOffersOnlyFlashOff) {
    CameraRig rig("pad");
    rig.activate();
    EXPECT_EQ(rig.delegate->allowedFlash, std::vector<FlashType>{FlashType::flashOff});
    // The default is automatic flash, so the choice in force has to change along with the offers.
    EXPECT_EQ(rig.controller->currentFlashType(), FlashType::flashOff);
}

TEST_F(CameraControllerTest, ZoomSliderRangeUsesTheDevicesFloatFactorAndSkipsBayerRaw) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    EXPECT_FLOAT_EQ(rig.delegate->zoomMax, 10.0f);
    c.setCurrentFormatType(M::dng);
    // False asks for a refresh that keeps the zoom, which the delegate's log shows as "keep".
    c.updateZoomRange(false);
    rig.drain();
    EXPECT_EQ(rig.delegate->callsStartingWith("updateZoomRange").back(), "updateZoomRange(1,keep)");
    // The range has to come back with ProRAW: the limit of 1 belongs to Bayer RAW and not to RAW
    // as such.
    c.setCurrentFormatType(M::ldng);
    c.updateZoomRange(false);
    rig.drain();
    EXPECT_EQ(rig.delegate->callsStartingWith("updateZoomRange").back(), "updateZoomRange(10,keep)");
}

TEST_F(CameraControllerTest, ASmallZoomRangeHidesTheSlider) {
    auto profile = loadProfile("one-lens-phone");
    // Changes each format of each camera, so the small range holds whichever format becomes
    // active.
    for (auto& cam : profile.cameras)
        for (auto& f : cam.formats)
            f.videoMaxZoomFactor = 1.5;
    CameraRig rig(profile);
    rig.activate();
    // A limit of 1.5 is too little to be worth a slider, so the range is reported as 1 and the
    // device stays at 1x.
    EXPECT_EQ(rig.delegate->callsStartingWith("updateZoomRange").back(), "updateZoomRange(1,keep)");
    EXPECT_DOUBLE_EQ(rig.device()->videoZoomFactor.value(), 1.0);
}

TEST_F(CameraControllerTest, LockSupportDisablesAndReenablesControlsAsTheCameraAllows) {
    CameraRig rig(withFrontWide(loadProfile("pad")));
    auto& c = *rig.controller;
    rig.activate();
    EXPECT_EQ(rig.manual().focusState.value(), SettingStateType::auto_);
    c.switchCamera(); // the front camera cannot lock its lens
    rig.drain();
    // The front side has settings of its own. The back side's focus state, checked before the
    // switch, is a separate value.
    auto& front = *rig.front()->manualSettingsData;
    EXPECT_EQ(front.focusState.value(), SettingStateType::disabled);
    EXPECT_EQ(front.whiteBalanceState.value(), SettingStateType::auto_);

    // A manual ISO with a disabled shutter is left as it is; only a disabled
    // pair comes back.
    front.isoState.setIfChanged(SettingStateType::manual);
    // ISO is manual and only the shutter is disabled. Treating the two separately would turn the
    // shutter automatic beside a manual ISO.
    front.shutterState.setIfChanged(SettingStateType::disabled);
    c.updateLockSupport();
    EXPECT_EQ(front.isoState.value(), SettingStateType::manual);
    front.isoState.setIfChanged(SettingStateType::disabled);
    front.evBiasState.setIfChanged(SettingStateType::disabled);
    c.updateLockSupport();
    EXPECT_EQ(front.isoState.value(), SettingStateType::auto_);
    EXPECT_EQ(front.shutterState.value(), SettingStateType::auto_);
    // ISO and shutter come back automatic, but the exposure bias comes back as manual.
    EXPECT_EQ(front.evBiasState.value(), SettingStateType::manual);
}

TEST_F(CameraControllerTest, WithoutCustomExposureIsoAndShutterAreDisabled) {
    auto profile = loadProfile("one-lens-phone");
    // Without the custom exposure mode a fixed ISO or shutter time cannot be set on the device.
    // The bias does not need that mode, so it stays available.
    for (auto& cam : profile.cameras)
        std::erase(cam.exposureModes, capture::ExposureMode::custom);
    CameraRig rig(profile);
    rig.activate();
    EXPECT_EQ(rig.manual().isoState.value(), SettingStateType::disabled);
    EXPECT_EQ(rig.manual().shutterState.value(), SettingStateType::disabled);
    EXPECT_EQ(rig.manual().evBiasState.value(), SettingStateType::manual);
    EXPECT_FALSE(rig.delegate->deviceData->isLockingExposureSupported);
}

TEST_F(CameraControllerTest, TrackingMessageFollowsTheFollowedFace) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    c.updateTrackingState();
    // Face 0 is a real face. A test for a number greater than zero would miss it and leave the
    // message off.
    c.trackedFaceID.setIfChanged(0);
    c.updateTrackingState();
    rig.drain();
    EXPECT_EQ(rig.delegate->callsStartingWith("showTrackingMessage"),
              (std::vector<std::string>{"showTrackingMessage(0)", "showTrackingMessage(1)"}));
}

// Device observers ----------------------------------------------------------------

TEST_F(CameraControllerTest, ObserverValuesSnapToTheTables) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    // One value fed to the controller as the device would report it, a check on what is published,
    // and a text that names the step when it fails.
    struct Step {
        std::function<void()> feed;
        std::function<bool()> check;
        const char* what;
    };
    // The order counts, because the steps share one controller. The zero and invalid durations
    // must leave the 3 set by the 0.3 s step, and the NaN must leave the 3200 from the second
    // step. Bias values round to one decimal, with halves going away from zero, so -0.25 gives
    // -0.3 and -0.05 gives -0.1, and 7 is cut to the limit of 6.
    const std::vector<Step> steps{
        {[&] { c.isoChanged(18.9f); }, [&] { return c.isoValue.value() == 16; }, "ISO 18.9 -> 16"},
        {[&] { c.isoChanged(3500); }, [&] { return c.isoValue.value() == 3200; }, "ISO 3500 -> 3200"},
        {[&] { c.exposureDurationChanged(media::MediaTime(1, 120)); },
         [&] { return c.shutterSpeedValue.value() == 125; }, "1/120 s -> 125"},
        {[&] { c.exposureDurationChanged(media::MediaTime::makeWithSeconds(0.3, 1000000000)); },
         [&] { return c.shutterSpeedValue.value() == 3; }, "0.3 s -> 3"},
        {[&] { c.exposureDurationChanged(media::MediaTime(0, 1)); },
         [&] { return c.shutterSpeedValue.value() == 3; }, "0 s keeps"},
        {[&] { c.exposureDurationChanged(media::MediaTime::invalid()); },
         [&] { return c.shutterSpeedValue.value() == 3; }, "invalid keeps"},
        {[&] { c.exposureTargetBiasChanged(0.34f); }, [&] { return c.exposureBiasValue.value() == 0.3f; },
         "0.34 -> 0.3"},
        {[&] { c.exposureTargetBiasChanged(-0.25f); }, [&] { return c.exposureBiasValue.value() == -0.3f; },
         "-0.25 -> -0.3"},
        {[&] { c.exposureTargetBiasChanged(-0.05f); }, [&] { return c.exposureBiasValue.value() == -0.1f; },
         "-0.05 -> -0.1"},
        {[&] { c.exposureTargetBiasChanged(7.0f); }, [&] { return c.exposureBiasValue.value() == 6.0f; },
         "7 -> 6"},
        {[&] { c.lensPositionChanged(0.42f); }, [&] { return c.lensPositionValue.value() == 0.42f; },
         "lens as is"},
        {[&] { c.isoChanged(std::nanf("")); }, [&] { return c.isoValue.value() == 3200; }, "NaN ISO ignored"},
    };
    for (const auto& step : steps) {
        step.feed();
        rig.drain();
        EXPECT_TRUE(step.check()) << step.what;
    }
}

TEST_F(CameraControllerTest, WhiteBalanceGainsAreClampedBeforeTheConversion) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    const auto device = rig.device();
    // Gains of zero are below what a device accepts. They have to be raised first, because the
    // conversion to a temperature needs usable gains.
    c.whiteBalanceGainsChanged({0, 0, 0});
    rig.drain();
    // Gains of zero clamp to 1 in each channel, so the expected temperature is the one the device
    // gives for neutral gains.
    const auto neutral = device->temperatureAndTintValuesFor({1, 1, 1});
    // Follows the same path as the published value: the temperature is cut to a whole number and
    // the nearest entry of the table is taken. Only the clamped gains are put in by hand.
    const int expected = Constants::Manual::whiteBalanceValues[ManualRules::nearestWhiteBalanceIndex(
        ManualRules::truncateToInt(neutral.temperature).value())];
    EXPECT_EQ(c.whiteBalanceValue.value(), expected);
}

TEST_F(CameraControllerTest, PublishedValuesFollowTheDevice) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    const auto device = rig.device();
    // The device is changed directly, under its configuration lock, and the controller is not
    // called. The published values can then only have come through the observers.
    ASSERT_TRUE(device->lockForConfiguration());
    device->setExposureModeCustom(media::MediaTime(1, 250), 640);
    device->setExposureTargetBias(-1.0f);
    device->unlockForConfiguration();
    rig.drain();
    EXPECT_EQ(c.isoValue.value(), 640);
    EXPECT_EQ(c.shutterSpeedValue.value(), 250);
    EXPECT_EQ(c.exposureBiasValue.value(), -1.0f);
}

TEST_F(CameraControllerTest, TargetOffsetChangesTouchNothingWithoutPriority) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    m.isoState.setIfChanged(SettingStateType::manual);
    m.isoValue.setIfChanged(400);
    m.exposureDurationValue.setIfChanged(0.01f);
    // With priority on, a change of the offset may adjust the exposure. Switched off, it must
    // leave the stored duration alone and send nothing to the device, even though ISO is manual.
    rig.settings->put("isoShutterPriority", false);
    c.exposureTargetOffsetChanged();
    rig.drain();
    EXPECT_FLOAT_EQ(m.exposureDurationValue.value(), 0.01f);
    EXPECT_NE(rig.device()->exposureMode(), capture::ExposureMode::custom);
}

TEST_F(CameraControllerTest, ClearingTheObservedDeviceEndsItsSubscriptions) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    const auto device = rig.device();
    // Other subscribers may be listening to the same value, so the test compares with the number
    // before and does not expect zero.
    const auto before = device->iso.subscriberCount();
    c.captureDeviceObserver.setDevice(nullptr);
    // Observing again without a device must drop the old subscription. One left over would go on
    // feeding values from a camera no longer watched.
    c.captureDeviceObserver.observe();
    EXPECT_EQ(device->iso.subscriberCount(), before - 1);
}

// Applying a side's settings ----------------------------------------------------------

TEST_F(CameraControllerTest, ApplyingManualSettingsClampsToTheDevice) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    const auto device = rig.device();
    m.isoState.setIfChanged(SettingStateType::manual); // ISO 0, duration 0: never set
    m.whiteBalanceState.setIfChanged(SettingStateType::manual);
    m.whiteBalanceValue.setIfChanged(5000);
    m.whiteBalanceTintValue.setIfChanged(20);
    m.evBiasValue.setIfChanged(-1.5f);
    m.focusState.setIfChanged(SettingStateType::disabled);
    // Focus is locked beforehand so that the change to continuous focus at the end is visible.
    ASSERT_TRUE(device->lockForConfiguration());
    device->setFocusMode(capture::FocusMode::locked);
    device->unlockForConfiguration();

    c.applyManualSettings(device);
    const auto format = device->activeFormat();
    EXPECT_EQ(device->exposureMode(), capture::ExposureMode::custom);
    // The stored ISO and duration are both 0, below what the format allows, so each is raised to
    // the format's minimum instead of being passed on.
    EXPECT_FLOAT_EQ(device->iso.value(), format->minISO());
    EXPECT_EQ(device->exposureDuration.value(), format->minExposureDuration());
    EXPECT_FLOAT_EQ(device->exposureTargetBias.value(), -1.5f);
    EXPECT_EQ(device->whiteBalanceMode(), capture::WhiteBalanceMode::locked);
    // The gains for 5000 and tint 20 may lie outside what the device accepts, so the expected
    // gains go through the same clamp as the controller's.
    const auto gains =
        CameraController::clampWhiteBalanceGains(*device, device->deviceWhiteBalanceGainsFor({5000, 20}));
    EXPECT_EQ(device->deviceWhiteBalanceGains.value(), gains);
    // Focus disabled still gets continuous automatic focus.
    EXPECT_EQ(device->focusMode(), capture::FocusMode::continuousAutoFocus);
}

TEST_F(CameraControllerTest, AnUntouchedSideRestoresAutomaticEverything) {
    CameraRig rig("one-lens-phone");
    const auto device = rig.device();
    ASSERT_TRUE(device->lockForConfiguration());
    // Exposure, white balance and focus are all put into a fixed mode first. A new device might be
    // automatic already, and then the checks below would show nothing.
    device->setExposureModeCustom(media::MediaTime(1, 100), 400);
    device->setWhiteBalanceModeLocked({2, 1, 2});
    device->setFocusModeLocked(0.3f);
    device->unlockForConfiguration();
    // The side's settings were never changed here. Applying them has to undo what was set on the
    // device and must not leave it as found.
    rig.controller->applyManualSettings(device);
    EXPECT_EQ(device->exposureMode(), capture::ExposureMode::continuousAutoExposure);
    EXPECT_EQ(device->whiteBalanceMode(), capture::WhiteBalanceMode::continuousAutoWhiteBalance);
    EXPECT_EQ(device->focusMode(), capture::FocusMode::continuousAutoFocus);
    EXPECT_FLOAT_EQ(device->exposureTargetBias.value(), 0);
}

TEST_F(CameraControllerTest, ARefusedLockOrNoDeviceChangesNothing) {
    CameraRig rig("one-lens-phone");
    auto& m = rig.manual();
    const auto device = rig.device();
    m.isoState.setIfChanged(SettingStateType::manual);
    m.isoValue.setIfChanged(800);
    // Without a device the call has to return quietly.
    rig.controller->applyManualSettings(nullptr);
    // From here on lockForConfiguration() fails. Settings may be changed only under that lock, so
    // the manual ISO must not reach the device.
    device->setConfigurationLockRefused(true);
    rig.controller->applyManualSettings(device);
    EXPECT_NE(device->exposureMode(), capture::ExposureMode::custom);
}

// Edge cases of the bindings, the switch order, applying and the offers -------------

namespace {
// An input that feeds the session something other than a camera.
class OtherInput : public capture::CaptureInput {
public:
    // It offers no media at all and is no CaptureDeviceInput either, so the controller cannot get
    // a device from it.
    bool providesMediaType(capture::MediaType) const override { return false; }
};
} // namespace

TEST_F(CameraControllerTest, OnlyACameraInFirstPlaceNamesTheDevice) {
    CameraRig rig(withFrontWide(loadProfile("one-lens-phone")));
    auto& c = *rig.controller;
    auto& session = *c.videoSession;
    const auto back = rig.device();
    ASSERT_TRUE(back);
    session.beginConfiguration();
    session.removeInput(session.inputs.value().front());
    // Added before the front camera, so that it takes first place in the list of inputs.
    session.addInput(std::make_shared<OtherInput>());
    // Another camera behind the other input does not become the device.
    const auto frontInput = rig.front()->currentDeviceInput();
    ASSERT_TRUE(frontInput && session.canAddInput(frontInput));
    session.addInput(frontInput);
    session.commitConfiguration();
    rig.drain();
    ASSERT_EQ(session.inputs.value().size(), 2u);
    // The back camera's input has gone, yet the published device stays. An input that names no
    // camera leaves the last device in place instead of clearing it.
    EXPECT_EQ(c.captureDevice.value(), back);

    // Taking the camera out first, so the other input stands alone, then none.
    session.removeInput(frontInput);
    rig.drain();
    EXPECT_EQ(c.captureDevice.value(), back);
    // Even an empty list does not clear the device. A switch passes through that state, as the
    // trace test shows, and subscribers are spared a null device in the middle of it.
    session.removeInput(session.inputs.value().front());
    rig.drain();
    EXPECT_TRUE(session.inputs.value().empty());
    EXPECT_EQ(c.captureDevice.value(), back);
}

TEST_F(CameraControllerTest, ALensThatCannotLockIsDisabledBeforeTheSettingsReachItAndComesBackAutomatic) {
    auto profile = loadProfile("three-lens-phone");
    for (auto& cam : profile.cameras)
        if (cam.type == DeviceType::builtInTelephotoCamera) {
            // Only the telephoto lens loses these two abilities, so the same side has one lens
            // that can lock and one that cannot.
            cam.isLockingFocusWithCustomLensPositionSupported = false;
            cam.isLockingWhiteBalanceWithCustomDeviceGainsSupported = false;
        }
    CameraRig rig(profile);
    auto& c = *rig.controller;
    rig.activate();
    // Put both controls into manual on the wide lens, so that there is a choice the telephoto lens
    // cannot carry out.
    c.beginManualFocus();
    c.beginManualWhiteBalance();
    // Belongs to the back side and not to a lens, so the same object can be read through both
    // switches below.
    auto& m = rig.manual();
    ASSERT_EQ(m.focusState.value(), SettingStateType::manual);
    ASSERT_EQ(m.whiteBalanceState.value(), SettingStateType::manual);

    // The telephoto lens was left with its focus locked by someone else.
    const auto tele = rig.back()->input(DeviceType::builtInTelephotoCamera)->device();
    ASSERT_TRUE(tele->lockForConfiguration());
    // The constant stands for wherever the lens is now, so the focus is locked without moving it.
    tele->setFocusModeLocked(capture::CaptureDevice::currentLensPosition);
    tele->unlockForConfiguration();
    c.switchLens(DeviceType::builtInTelephotoCamera, false);
    rig.drain();
    ASSERT_EQ(rig.device(), tele);
    EXPECT_EQ(m.focusState.value(), SettingStateType::disabled);
    EXPECT_EQ(m.whiteBalanceState.value(), SettingStateType::disabled);
    // Disabled before the settings were applied, so it got automatic focus
    // rather than a manual focus it cannot take.
    EXPECT_EQ(tele->focusMode(), capture::FocusMode::continuousAutoFocus);

    c.switchLens(DeviceType::builtInWideAngleCamera, false);
    rig.drain();
    // A control that was disabled comes back automatic. The earlier manual choice is not restored,
    // and the device must agree with the state shown.
    EXPECT_EQ(m.focusState.value(), SettingStateType::auto_);
    EXPECT_EQ(m.whiteBalanceState.value(), SettingStateType::auto_);
    EXPECT_EQ(rig.device()->focusMode(), capture::FocusMode::continuousAutoFocus);
    EXPECT_EQ(rig.device()->whiteBalanceMode(), capture::WhiteBalanceMode::continuousAutoWhiteBalance);
}

TEST_F(CameraControllerTest, ApplyingLeavesADisabledWhiteBalanceAlone) {
    CameraRig rig("one-lens-phone");
    const auto device = rig.device();
    const capture::WhiteBalanceGains gains{2.0f, 1.0f, 1.25f};
    ASSERT_TRUE(device->lockForConfiguration());
    device->setWhiteBalanceModeLocked(gains);
    device->unlockForConfiguration();
    // Disabled is not the same as automatic here: the locked gains stay as they are, and the
    // stored 6500 is not applied. Focus is treated differently, since a disabled focus still gets
    // the continuous mode.
    rig.manual().whiteBalanceState.setIfChanged(SettingStateType::disabled);
    rig.manual().whiteBalanceValue.setIfChanged(6500);
    rig.controller->applyManualSettings(device);
    EXPECT_EQ(device->whiteBalanceMode(), capture::WhiteBalanceMode::locked);
    EXPECT_EQ(device->deviceWhiteBalanceGains.value(), gains);
}

TEST_F(CameraControllerTest, AStoredFormatThatIsNoIntegerKeepsTheFormatInForce) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    c.setCurrentFormatType(M::ldng_jpg);
    // Text, a boolean and a floating-point number. Even 1.0 must not pass for the integer 1,
    // because a raw value has to be stored as an integer.
    for (const foundation::Value& stored :
         {foundation::Value("heic"), foundation::Value(true), foundation::Value(1.0)}) {
        rig.settings->put("format", stored);
        c.updateAvailableFormats();
        EXPECT_EQ(c.currentFormat.value(), M::ldng_jpg);
        EXPECT_EQ(c.currentFormatType(), M::ldng_jpg);
    }
    // No longer offered: the format in force is the candidate that falls
    // back, to its JPEG half.
    c.switchCamera();
    rig.drain();
    // The front offers no RAW and the stored value is unusable, so ldng_jpg itself is checked
    // against the offers and becomes JPEG.
    EXPECT_EQ(c.currentFormat.value(), M::jpg);
}

TEST_F(CameraControllerTest, ARefreshKeepsTheZoomAndTheSliderValueMapsBackToIt) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    EXPECT_FLOAT_EQ(c.zoomSliderValue(), 1.0f);
    // Both ends of the slider and two points between them. Each goes to the device and is read
    // back, so setZoom() and zoomSliderValue() must be inverses of each other within rounding.
    for (const float slider : {1.0f, 2.5f, 5.5f, 10.0f}) {
        c.setZoom(slider);
        rig.drain();
        EXPECT_NEAR(c.zoomSliderValue(), slider, 1e-4) << slider;
    }
    c.setZoom(5.5f);
    rig.drain();
    // Read from the device, so that the comparison does not rest on the slider conversion being
    // tested above.
    const double zoomed = rig.device()->videoZoomFactor.value();
    rig.delegate->clear();
    // Runs the refresh that follows a change of settings. It sends the zoom range again but must
    // not disturb the picture, hence "keep" and an unchanged factor.
    c.applySavedSettings();
    rig.drain();
    EXPECT_DOUBLE_EQ(rig.device()->videoZoomFactor.value(), zoomed);
    EXPECT_EQ(rig.delegate->callsStartingWith("updateZoomRange").back(), "updateZoomRange(10,keep)");
    // A lens switch still starts over at 1x.
    c.switchLens(capture::DeviceType::builtInTelephotoCamera, true);
    rig.drain();
    EXPECT_EQ(rig.delegate->callsStartingWith("updateZoomRange").back(), "updateZoomRange(10,reset)");
    EXPECT_FLOAT_EQ(c.zoomSliderValue(), 1.0f);
}

namespace {

TEST_F(CameraControllerTest, ABoxTheTrackerRefusesEndsTrackingOnceAndABadFrameKeepsIt) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    const auto frame = media::PixelBuffer::create(64, 48, media::PixelFormat::bgra32);
    struct Case {
        // The first box has no width, and the second starts at 1.2, beyond the right edge at 1 of
        // normalised coordinates. Both can never be tracked, so tracking ends. A missing image
        // concerns a single frame, and the next may be fine.
        const char* name;
        vision::NormalizedRect box;
        media::PixelBufferPtr image;
        bool keepsTracking;
    } cases[] = {
        {"an empty box", {0.2, 0.2, 0, 0.1}, frame, false},
        {"a box outside the picture", {1.2, 0.2, 0.1, 0.1}, frame, false},
        {"no image this frame", {0.2, 0.2, 0.1, 0.1}, nullptr, true},
    };
    for (const auto& k : cases) {
        const auto observation = vision::DetectedObjectObservation::create(k.box);
        c.setLastObservation(observation);
        testing::internal::CaptureStderr();
        // The first call does the work under test. If it ends tracking, the observation is gone
        // and the repeat below does not happen, which is what keeps the message from being written
        // for each frame.
        c.trackObject(k.image, observation);
        // The frame road asks again only while there is something to track.
        if (const auto still = c.lastObservation()) c.trackObject(k.image, still);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.lastObservation() != nullptr, k.keepsTracking) << k.name;
        if (!k.keepsTracking) {
            // The first and last places where the word is found are the same when it occurs once
            // or not at all. The next check rules out not at all, so together they ask for exactly
            // one.
            EXPECT_EQ(said.find("Throws"), said.rfind("Throws")) << k.name << ": said once\n" << said;
            EXPECT_NE(said.find("Throws"), std::string::npos) << k.name;
        }
    }
}

} // namespace

namespace {

/// Counts what the photo output tells its delegates.
class StartRecorder : public PhotoCaptureDelegateFactory {
public:
    class Delegate : public capture::PhotoCaptureDelegate {
    public:
        explicit Delegate(StartRecorder& r) : recorder_(r) {}
        void willBeginCapture(capture::PhotoOutput&, const capture::ResolvedPhotoSettings&) override {
            ++recorder_.begun;
        }

    private:
        // A plain reference, so the recorder has to outlive the delegates it hands out.
        StartRecorder& recorder_;
    };
    std::shared_ptr<capture::PhotoCaptureDelegate> makePhotoCaptureDelegate(const CaptureData&,
                                                                            PhotoCaptureCallbacks) override {
        ++made;
        return std::make_shared<Delegate>(*this);
    }
    // made counts the delegates asked for, and begun the captures the photo output really started.
    // A capture that is prepared but then refused raises only the first.
    int made = 0, begun = 0;
};

} // namespace

// A press followed at once by a lens or camera switch: the capture used to
// start only after the switch, with settings made for the camera before it
// (refused, so the photo was lost, or taken by the new lens turned wrong).
TEST_F(CameraControllerTest, APressStartsItsCaptureBeforeASwitchThatFollowsIt) {
    auto profile = withFrontWide(loadProfile("three-lens-phone"));
    // Small photos, each camera's of another size.
    int side = 0;
    // The side grows by 16 with each camera, so the largest photo is 64 by 48 for the first, 128
    // by 96 for the second and so on. Settings made for one camera then do not fit another, and a
    // capture that starts too late is noticed.
    for (auto& cam : profile.cameras) {
        side += 16;
        for (auto& f : cam.formats) {
            f.videoDimensions = {160, 120};
            // A format that lists no photo sizes keeps its empty list, so it does not gain an
            // ability it lacks.
            if (!f.supportedMaxPhotoDimensions.empty())
                f.supportedMaxPhotoDimensions = {{4 * side, 3 * side}};
        }
    }
    for (const char* what : {"lens", "camera"}) {
        SCOPED_TRACE(what);
        CameraRig rig(profile);
        auto& c = *rig.controller;
        rig.activate();
        c.startVideoSession();
        rig.drain();
        const auto recorder = std::make_shared<StartRecorder>();
        c.setPhotoCaptureDelegateFactory(recorder);
        // The photo output's refusal is seen as text on stderr, so that is recorded from before
        // the press until the queue is empty.
        testing::internal::CaptureStderr();
        c.shutterPressed();
        // The switch is queued right behind the press, before anything has been drained. Whatever
        // the press puts off to a later turn of the queue would run after the switch.
        if (std::string(what) == "lens")
            serialQueue()->async([&c] { c.switchLens(DeviceType::builtInUltraWideCamera, false); });
        else
            serialQueue()->async([&c] { c.switchCamera(); });
        rig.drain();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("Cannot capture"), std::string::npos) << said;
        // One delegate and one start: the photo is neither lost nor taken twice.
        EXPECT_EQ(recorder->made, 1);
        EXPECT_EQ(recorder->begun, 1);
    }
}
