/*
 * These tests pin down which capture inputs one side of the phone gets, in what order, and which
 * one is in use at the start. Each test that reads the registry loads a profile into it, sometimes
 * through an edited copy, before building a Camera for a position, because the registry is shared
 * by the whole process. One test hands its inputs to the Camera directly. The last tests check
 * starting values and raw number conversions, and need no profile.
 */
#include "CameraTestSupport.h"

#include "core/Camera.h"
#include "core/CameraType.h"
#include "core/FocusingModeType.h"
#include "core/ManualSettingsData.h"
#include "platform/capture/DeviceRegistry.h"

#include <gtest/gtest.h>

using capture::DevicePosition;

class CameraSide : public ::testing::Test {
protected:
    // As a fixture member it is built before the test body and destroyed after it, so it outlives
    // the cameras declared in the tests.
    dispatch::ScopedManualScheduler scheduler;
};

TEST_F(CameraSide, InputsFollowTheDiscoveryOrderAndLeaveOtherKindsOut) {
    loadProfile("three-lens-phone");
    const Camera back(DevicePosition::back);
    // The profile also lists a triple camera, which is not one of the kinds asked for.
    EXPECT_EQ(deviceTypeList(back.inputTypes()), "ultraWide,wide,telephoto,dual,dualWide");
    // The list starts with ultraWide, so this shows that the starting lens is not simply the first
    // input.
    EXPECT_EQ(back.currentInput.value(), capture::DeviceType::builtInWideAngleCamera);
    ASSERT_TRUE(back.currentDeviceInput());
    EXPECT_EQ(back.currentDeviceInput()->device()->deviceType(), capture::DeviceType::builtInWideAngleCamera);

    const Camera front(DevicePosition::front);
    EXPECT_EQ(deviceTypeList(front.inputTypes()), "wide,trueDepth");
    EXPECT_EQ(front.currentInput.value(), capture::DeviceType::builtInWideAngleCamera);
    ASSERT_TRUE(front.currentDeviceInput());
    EXPECT_EQ(front.currentDeviceInput()->device()->position(), DevicePosition::front);
    EXPECT_EQ(front.currentDeviceInput()->device()->deviceType(),
              capture::DeviceType::builtInWideAngleCamera);
}

TEST_F(CameraSide, EveryShippedProfileStartsTheFrontSideOnAWideLens) {
    for (const char* name : {"three-lens-phone", "one-lens-phone", "pad"}) {
        loadProfile(name);
        const Camera front(DevicePosition::front);
        // The assertion stops the test before the next line can dereference a null input.
        ASSERT_TRUE(front.currentDeviceInput()) << name;
        EXPECT_EQ(front.currentDeviceInput()->device()->deviceType(),
                  capture::DeviceType::builtInWideAngleCamera)
            << name;
    }
}

TEST_F(CameraSide, ASideWithoutAWideLensHasNoCurrentInput) {
    auto profile = loadProfile("three-lens-phone");
    // Only the local copy shrinks here; the registry sees the change at useProfile(), which is why
    // the Camera is built after it.
    std::erase_if(profile.cameras, [](const auto& c) {
        return c.position == DevicePosition::front && c.type == capture::DeviceType::builtInWideAngleCamera;
    });
    capture::DeviceRegistry::shared().useProfile(profile);
    const Camera front(DevicePosition::front);
    EXPECT_EQ(deviceTypeList(front.inputTypes()), "trueDepth");
    // Wide is the kind in use even on a side that has none.
    EXPECT_EQ(front.currentInput.value(), capture::DeviceType::builtInWideAngleCamera);
    // The kind alone does not prove that a device is there, so the pointer is what has to be
    // tested.
    EXPECT_EQ(front.currentDeviceInput(), nullptr);
}

TEST_F(CameraSide, ACameraThatCannotBeOpenedIsLeftOut) {
    auto profile = loadProfile("three-lens-phone");
    // Just the telephoto camera is refused. The dual camera stays in the list, and the remaining
    // kinds keep their order.
    for (auto& camera : profile.cameras)
        if (camera.type == capture::DeviceType::builtInTelephotoCamera) camera.isInputCreationRefused = true;
    capture::DeviceRegistry::shared().useProfile(profile);
    const Camera back(DevicePosition::back);
    EXPECT_EQ(deviceTypeList(back.inputTypes()), "ultraWide,wide,dual,dualWide");
}

TEST_F(CameraSide, ASideWithoutCamerasHasNoInputs) {
    auto profile = loadProfile("one-lens-phone");
    std::erase_if(profile.cameras, [](const auto& c) { return c.position == DevicePosition::front; });
    capture::DeviceRegistry::shared().useProfile(profile);
    const Camera front(DevicePosition::front);
    EXPECT_TRUE(front.inputs().empty());
    EXPECT_EQ(front.currentInput.value(), capture::DeviceType::builtInWideAngleCamera);
}

TEST_F(CameraSide, ALaterInputOfTheSameKindReplacesTheEarlierInItsPlace) {
    loadProfile("three-lens-phone");
    const auto devices = capture::DeviceRegistry::shared().devices();
    std::vector<capture::CaptureDeviceInputPtr> inputs;
    capture::CaptureDevicePtr wide, ultraWide;
    for (auto& d : devices) {
        // Without this check a front wide camera could overwrite the back one, since the last
        // match wins.
        if (d->position() != DevicePosition::back) continue;
        if (d->deviceType() == capture::DeviceType::builtInWideAngleCamera) wide = d;
        if (d->deviceType() == capture::DeviceType::builtInUltraWideCamera) ultraWide = d;
    }
    // Both inputs wrap the same device, so kind and device cannot tell them apart; only the
    // comparison with second below can.
    auto first = capture::CaptureDeviceInput::create(wide);
    auto second = capture::CaptureDeviceInput::create(wide);
    const Camera side({first, capture::CaptureDeviceInput::create(ultraWide), second});
    // Three inputs go in as wide, ultraWide, wide and two come out: the third takes over slot 0
    // instead of being appended.
    EXPECT_EQ(deviceTypeList(side.inputTypes()), "wide,ultraWide");
    EXPECT_EQ(side.input(capture::DeviceType::builtInWideAngleCamera), second);
}

TEST(ManualSettingsRecord, StartsAutomaticWithTheBiasManual) {
    // This test has no fixture, so it brings its own scheduler, declared first to outlive the
    // settings.
    dispatch::ScopedManualScheduler scheduler;
    const ManualSettingsData m;
    EXPECT_EQ(m.isoValue.value(), 0);
    EXPECT_EQ(m.exposureDurationValue.value(), 0);
    EXPECT_EQ(m.lensPositionValue.value(), 0);
    EXPECT_EQ(m.isoState.value(), SettingStateType::auto_);
    EXPECT_EQ(m.shutterState.value(), SettingStateType::auto_);
    EXPECT_EQ(m.evBiasState.value(), SettingStateType::manual);
    EXPECT_EQ(m.whiteBalanceState.value(), SettingStateType::auto_);
    EXPECT_EQ(m.focusState.value(), SettingStateType::auto_);
}

TEST(SmallTypes, RawValues) {
    EXPECT_EQ(fromRaw<CameraType>(2), CameraType::back);
    EXPECT_EQ(fromRaw<CameraType>(1), CameraType::front);
    // Numbers just outside 1 to 2 give an empty result rather than a nearby case.
    EXPECT_FALSE(fromRaw<CameraType>(0));
    EXPECT_FALSE(fromRaw<CameraType>(3));
    EXPECT_EQ(fromRaw<FocusingModeType>(3), FocusingModeType::trackObject);
    EXPECT_FALSE(fromRaw<FocusingModeType>(0));
    EXPECT_FALSE(fromRaw<FocusingModeType>(4));
}

TEST(SmallTypes, MirroredOrientationSwapsPairsAndKeepsTheRest) {
    // The index is the input and the entry its mirror: 3 gives 4 and 4 gives 3, so mirroring twice
    // restores the value. 0 and 9 lie outside the pairs and map to themselves.
    const int expected[] = {0, 2, 1, 4, 3, 6, 5, 8, 7, 9};
    for (int o = 0; o <= 9; ++o)
        EXPECT_EQ(mirroredOrientation(o), expected[o]) << o;
    EXPECT_EQ(mirroredOrientation(-1), -1);
}
