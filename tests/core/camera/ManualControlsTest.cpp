/*
 * Drives a camera controller over simulated devices through manual and automatic exposure, white
 * balance, focus, zoom and torch, and compares the stored settings with the state of the device.
 * Picker moves through setManualValue are queued, so a test drains the rig before it reads their
 * result, while the begin calls have changed settings and device by the time they return. The
 * stored values and the device have to stay in step: when the device refuses a change, nothing is
 * stored. Tests of the metering either deliver frames one at a time or report an exposure offset
 * directly.
 */
#include "CameraTestSupport.h"

#include "core/Constants.h"
#include "core/SharedQueues.h"
#include "platform/capture/VirtualSensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

using capture::DevicePosition;
using capture::DeviceType;
using capture::ExposureMode;
using capture::FocusMode;
using capture::WhiteBalanceMode;
using S = SettingStateType;
using T = ManualSettingType;

namespace {

// Makes a change to the device between lock and unlock, behind the controller's back. The
// assertion ends only this helper: if the lock is refused, the change is skipped and the test is
// marked as failed, but the calling test runs on.
void lockDevice(const capture::CaptureDevicePtr& d,
                const std::function<void(capture::CaptureDevice&)>& change) {
    ASSERT_TRUE(d->lockForConfiguration());
    change(*d);
    d->unlockForConfiguration();
}

// Applies one change to each camera of the named profile and returns the altered copy. The tests
// hand that copy to a rig, which is how the change reaches the devices.
capture::DeviceProfile tweaked(const std::string& name,
                               const std::function<void(capture::CameraProfile&)>& change) {
    auto profile = loadProfile(name);
    for (auto& cam : profile.cameras)
        change(cam);
    return profile;
}

// Small frames: the tests that run the sensor need its metering, not its pixels.
capture::DeviceProfile smallFrames(const std::string& name) {
    return tweaked(name, [](auto& cam) {
        for (auto& f : cam.formats)
            f.videoDimensions = {160, 120};
    });
}

// Everything a manual start or a picker move could change, in one comparable line.
std::string manualRecord(const ManualSettingsData& m) {
    // Values stand before the bar and states after it. Tint has no state of its own because it
    // shares the one of white balance. The stream prints floats with six significant digits, so a
    // smaller difference does not show in the comparison.
    std::ostringstream s;
    s << m.isoValue.value() << " " << m.exposureDurationValue.value() << " " << m.evBiasValue.value() << " "
      << m.whiteBalanceValue.value() << " " << m.whiteBalanceTintValue.value() << " "
      << m.lensPositionValue.value() << " | " << static_cast<int>(m.isoState.value()) << " "
      << static_cast<int>(m.shutterState.value()) << " " << static_cast<int>(m.evBiasState.value()) << " "
      << static_cast<int>(m.whiteBalanceState.value()) << " " << static_cast<int>(m.focusState.value());
    return s.str();
}

// Counts line ends, so a last line without one is not counted. The cast makes the signed result of
// std::count comparable with unsigned literals such as 1u.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// The scheduler has to be installed before a rig is built. As a member it also outlives the rig,
// which is a local of the test body and is destroyed first.
class ManualControls : public ::testing::Test {
protected:
    dispatch::ScopedManualScheduler scheduler;
};

// Picker positions of the stored values -------------------------------------------

TEST_F(ManualControls, StoredValuesReadBackAsTheirPickerPositions) {
    CameraRig rig("three-lens-phone"); // wide: ISO range (4, 21), shutter (0, 49)
    auto& c = *rig.controller;
    auto& m = rig.manual();
    EXPECT_EQ(c.indexForManualSetting(T::iso), 0); // ISO 0 snaps to 12, before the range
    m.isoValue.setIfChanged(400);
    // A picker position is the table index less the start of the camera's range: ISO 400 is entry
    // 15 and the range starts at 4, which gives 11.
    EXPECT_EQ(c.indexForManualSetting(T::iso), 15 - 4);
    m.exposureDurationValue.setIfChanged(1.0f / 3000);
    EXPECT_EQ(c.indexForManualSetting(T::shutterSpeed), 13);
    m.exposureDurationValue.setIfChanged(0);
    // A zero duration has no finite denominator to look up. It still has to give a valid position,
    // the first one.
    EXPECT_EQ(c.indexForManualSetting(T::shutterSpeed), 0);
    m.whiteBalanceValue.setIfChanged(5025);
    EXPECT_EQ(c.indexForManualSetting(T::whiteBalance), 60);
    m.whiteBalanceTintValue.setIfChanged(37);
    // Tint has no picker table, so its position reads as 0 whatever tint is stored.
    EXPECT_EQ(c.indexForManualSetting(T::whiteBalanceTint), 0);
    EXPECT_EQ(c.indexForManualSetting(T::unknown), 0);
    m.evBiasValue.setIfChanged(-0.35f);
    // Bias positions count tenths from -6.0, so zero bias is position 60. The stored -0.35 lies
    // between -0.4 at 56 and -0.3 at 57 and is shown as -0.3.
    EXPECT_EQ(c.indexForManualSetting(T::evBias), 57);
}

TEST_F(ManualControls, EveryBiasAndFocusEntryRoundTrips) {
    // In single precision 0.53 x 100 is 52.99..., and several bias tenths land
    // just below their whole number: a cut would show the entry below.
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    for (int p = 0; p <= 100; ++p) {
        m.lensPositionValue.setIfChanged(static_cast<float>(p) / 100.0f);
        EXPECT_EQ(c.indexForManualSetting(T::focus), p) << p;
    }
    for (int i = 0; i < 121; ++i) {
        // The table holds tenths as whole numbers, hence the division: entry 64 holds 4 and stands
        // for +0.4.
        m.evBiasValue.setIfChanged(static_cast<float>(Constants::Manual::evBiasValues[i]) / 10.0f);
        EXPECT_EQ(c.indexForManualSetting(T::evBias), i) << i;
    }
}

TEST_F(ManualControls, BiasAndLensGoToTheNearestEntryNotTheOneBelow) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    m.evBiasValue.setIfChanged(0.36f);
    EXPECT_EQ(c.indexForManualSetting(T::evBias), 64); // +0.4, not +0.3
    m.evBiasValue.setIfChanged(-0.36f);
    EXPECT_EQ(c.indexForManualSetting(T::evBias), 56);

    const auto d = rig.device();
    // Locking places the lens at 0.999, and the next line returns it to automatic without moving
    // it. The manual start then finds 0.999 as the present position, and 99.9 hundredths become
    // 100.
    lockDevice(d, [](auto& dev) { dev.setFocusModeLocked(0.999f); });
    lockDevice(d, [](auto& dev) { dev.setFocusMode(FocusMode::continuousAutoFocus); });
    c.beginManualFocus();
    EXPECT_FLOAT_EQ(m.lensPositionValue.value(), 1.0f); // not 0.99
    EXPECT_FLOAT_EQ(d->lensPosition.value(), 1.0f);
    EXPECT_EQ(c.indexForManualSetting(T::focus), 100);
}

TEST_F(ManualControls, NoDeviceOrNoSideGivesPositionZero) {
    // The profile is loaded so that the registry does have cameras. What is missing is the
    // controller's link to one, either because it has no side or because its side has no current
    // device.
    loadProfile("one-lens-phone");
    for (const bool withSide : {false, true}) {
        SCOPED_TRACE(withSide ? "a side but no device" : "no side");
        const auto controller = CameraController::create();
        const auto delegate = std::make_shared<RecordingDelegate>();
        const auto settings = std::make_shared<FakeSettings>();
        controller->setDelegate(delegate);
        controller->setSettings(settings);
        // A side whose session was never configured has no current device.
        std::shared_ptr<Camera> side;
        if (withSide) {
            side = std::make_shared<Camera>(DevicePosition::back);
            controller->setCamera(CameraType::back, side);
            // Gives the side a manual ISO with a real value. Position zero below then follows from
            // the missing device and not from an empty setting.
            side->manualSettingsData->isoState.setIfChanged(S::manual);
            side->manualSettingsData->isoValue.setIfChanged(400);
        }
        const std::string before = side ? manualRecord(*side->manualSettingsData) : "";
        for (const T type : {T::iso, T::shutterSpeed, T::evBias, T::whiteBalance, T::focus})
            EXPECT_EQ(controller->indexForManualSetting(type), 0);
        controller->resetToAutomatic();
        for (const T type : {T::iso, T::shutterSpeed, T::evBias, T::whiteBalance, T::focus})
            controller->setManualValue(3, type);
        // The picker moves above only queue work, so wrong changes would show up no earlier than
        // here.
        scheduler->runUntilIdle();
        // Nothing stored, nothing saved, nothing told.
        if (side) {
            EXPECT_EQ(manualRecord(*side->manualSettingsData), before);
        }
        EXPECT_EQ(settings->saveCount(), 0);
        EXPECT_TRUE(settings->data().empty());
        EXPECT_TRUE(delegate->calls().empty());
    }
}

// Values by hand --------------------------------------------------------------------

TEST_F(ManualControls, PickerPositionsReachTheDeviceThroughTheSerialQueue) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    const auto d = rig.device();
    // Custom exposure takes a duration and an ISO together, so an ISO move also needs a stored
    // duration. The 0.01 s set here is what the device is expected to hold after the move.
    m.exposureDurationValue.setIfChanged(0.01f);
    c.setManualValue(11, T::iso);         // table entry 4 + 11: ISO 400
    EXPECT_FLOAT_EQ(d->iso.value(), 200); // not yet: the work is queued
    rig.drain();
    EXPECT_EQ(d->exposureMode(), ExposureMode::custom);
    EXPECT_FLOAT_EQ(d->iso.value(), 400);
    EXPECT_EQ(m.isoValue.value(), 400);
    EXPECT_NEAR(d->exposureDuration.value().seconds(), 0.01, 1e-9);

    // The reverse of the step before: the shutter changes and the stored ISO 400 goes along with
    // it, so the device must still be at 400 afterwards.
    c.setManualValue(24, T::shutterSpeed); // 1/250
    rig.drain();
    EXPECT_FLOAT_EQ(m.exposureDurationValue.value(), 0.004f);
    EXPECT_NEAR(d->exposureDuration.value().seconds(), 0.004, 1e-9);
    EXPECT_FLOAT_EQ(d->iso.value(), 400);

    c.setManualValue(200, T::evBias); // beyond the range: the last entry, +6.0
    rig.drain();
    EXPECT_FLOAT_EQ(m.evBiasValue.value(), 6.0f);
    EXPECT_FLOAT_EQ(d->exposureTargetBias.value(), 6.0f);

    c.setManualValue(5, T::unknown);
    // An unknown type is turned away before anything is queued, which is why there is nothing to
    // drain.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(ManualControls, AnIsoBeyondTheFormatIsAppliedAndStoredAtTheLimit) {
    CameraRig rig("three-lens-phone"); // wide: ISO 32 ... 3072
    rig.manual().exposureDurationValue.setIfChanged(0.01f);
    // Two limits apply in turn. Position 100 is first cut to the last of the 17 positions, and the
    // ISO found there is then cut to the format's own maximum. That is why 3072 is stored, the
    // value the device really uses.
    rig.controller->setManualValue(100, T::iso);
    rig.drain();
    EXPECT_FLOAT_EQ(rig.device()->iso.value(), 3072);
    EXPECT_EQ(rig.manual().isoValue.value(), 3072);
}

TEST_F(ManualControls, TheBiasIsLimitedToTheDevicesOwnRange) {
    CameraRig rig(tweaked("one-lens-phone", [](auto& cam) {
        cam.minExposureTargetBias = -2;
        cam.maxExposureTargetBias = 2;
    }));
    auto& c = *rig.controller;
    // Position 120 stands for +6.0 and position 0 for -6.0. The picker offers the whole table even
    // on this device, so the cut to -2 ... 2 has to happen when the value is applied.
    c.setManualValue(120, T::evBias);
    rig.drain();
    EXPECT_FLOAT_EQ(rig.device()->exposureTargetBias.value(), 2.0f);
    EXPECT_FLOAT_EQ(rig.manual().evBiasValue.value(), 2.0f);
    c.setManualValue(0, T::evBias);
    rig.drain();
    EXPECT_FLOAT_EQ(rig.device()->exposureTargetBias.value(), -2.0f);
    // A stored bias beyond the device (from another camera) is limited too.
    rig.manual().evBiasValue.setIfChanged(-6.0f);
    // Applying stored settings works directly on the device given and is finished on return, so no
    // drain is needed before the check.
    c.applyManualSettings(rig.device());
    EXPECT_FLOAT_EQ(rig.device()->exposureTargetBias.value(), -2.0f);
}

TEST_F(ManualControls, ValuesTheDeviceRefusedAreNotStored) {
    CameraRig rig("one-lens-phone");
    auto& m = rig.manual();
    m.isoValue.setIfChanged(100);
    m.exposureDurationValue.setIfChanged(0.01f);
    rig.controller->beginManualFocus(); // so that focus positions are taken at all
    const auto d = rig.device();
    // The record is taken after the manual focus start, which itself changes the focus state and
    // the lens value. Taken earlier, it would differ for a reason that has nothing to do with the
    // refusals.
    const std::string before = manualRecord(m);
    const float lens = d->lensPosition.value();
    d->setConfigurationLockRefused(true);
    ::testing::internal::CaptureStderr();
    rig.controller->setManualValue(10, T::iso);
    rig.controller->setManualValue(20, T::shutterSpeed);
    rig.controller->setManualValue(80, T::evBias);
    rig.controller->setManualValue(90, T::whiteBalance);
    rig.controller->setManualValue(37, T::whiteBalanceTint);
    rig.controller->setManualValue(20, T::focus);
    rig.drain();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // A value may be stored only once the device has taken it. Stored first, the pickers would
    // show settings that the picture does not have.
    EXPECT_EQ(manualRecord(m), before);
    EXPECT_NE(d->exposureMode(), ExposureMode::custom);
    EXPECT_FLOAT_EQ(d->exposureTargetBias.value(), 0.0f);
    EXPECT_EQ(d->whiteBalanceMode(), WhiteBalanceMode::continuousAutoWhiteBalance);
    EXPECT_FLOAT_EQ(d->lensPosition.value(), lens);
    // Six refusals in a row are said once.
    EXPECT_EQ(lineCount(said), 1u) << said;
    EXPECT_NE(said.find("another client"), std::string::npos) << said;
}

// Pairs a name with a pointer to one of the controller's begin methods, so that a single test body
// covers all four starts. GoogleTest uses PrintTo to show the name in messages instead of the
// bytes of the struct.
struct RefusedStart {
    const char* name;
    void (CameraController::*begin)();
    friend void PrintTo(const RefusedStart& c, std::ostream* os) { *os << c.name; }
};

class ARefusedLock : public ::testing::TestWithParam<RefusedStart> {
protected:
    dispatch::ScopedManualScheduler scheduler;
};

TEST_P(ARefusedLock, LeavesTheControlTheFlashAndTheValuesAsTheyWere) {
    CameraRig rig("one-lens-phone");
    rig.activate();
    auto& c = *rig.controller;
    const auto d = rig.device();
    // The flash has to be on automatic for the later check to mean anything, because a manual
    // exposure start that succeeds switches it off.
    ASSERT_EQ(c.currentFlashType(), FlashType::flashAuto);
    const std::string before = manualRecord(rig.manual());
    // Counted after the activation, so that saves made while activating are not blamed on the
    // refused start.
    const int saves = rig.settings->saveCount();
    d->setConfigurationLockRefused(true);
    ::testing::internal::CaptureStderr();
    (c.*GetParam().begin)();
    rig.drain();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(manualRecord(rig.manual()), before);
    EXPECT_EQ(c.currentFlashType(), FlashType::flashAuto);
    EXPECT_EQ(rig.settings->saveCount(), saves);
    EXPECT_EQ(d->exposureMode(), ExposureMode::continuousAutoExposure);
    EXPECT_EQ(d->whiteBalanceMode(), WhiteBalanceMode::continuousAutoWhiteBalance);
    EXPECT_EQ(d->focusMode(), FocusMode::continuousAutoFocus);
    EXPECT_EQ(lineCount(said), 1u) << said;

    // Once the device is free the same start takes.
    d->setConfigurationLockRefused(false);
    (c.*GetParam().begin)();
    // The same call on the same rig now changes the record. This shows that a refusal leaves
    // nothing behind that blocks a later try, for instance a state already set to manual.
    EXPECT_NE(manualRecord(rig.manual()), before);
}

// The last argument names the test instances. GoogleTest accepts only letters, digits and
// underscores there, hence "whiteBalance" in one word.
INSTANTIATE_TEST_SUITE_P(Starts, ARefusedLock,
                         ::testing::Values(RefusedStart{"iso", &CameraController::beginManualIso},
                                           RefusedStart{"shutter", &CameraController::beginManualShutter},
                                           RefusedStart{"whiteBalance",
                                                        &CameraController::beginManualWhiteBalance},
                                           RefusedStart{"focus", &CameraController::beginManualFocus}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManualControls, ARefusalIsSaidAgainOnlyAfterTheDeviceWasFree) {
    CameraRig rig("one-lens-phone");
    const auto d = rig.device();
    auto& c = *rig.controller;
    ::testing::internal::CaptureStderr();
    d->setConfigurationLockRefused(true);
    c.setManualValue(70, T::evBias);
    c.setManualValue(71, T::evBias);
    rig.drain();
    d->setConfigurationLockRefused(false);
    // A move that the device accepts ends the run of refusals, so the next refusal is reported
    // anew. Position 72 is (72 - 60) / 10, or +1.2.
    c.setManualValue(72, T::evBias);
    rig.drain();
    EXPECT_FLOAT_EQ(rig.manual().evBiasValue.value(), 1.2f);
    d->setConfigurationLockRefused(true);
    c.setManualValue(73, T::evBias);
    rig.drain();
    // The refused position 73 would have been +1.3, so the value of the last accepted move has to
    // remain.
    EXPECT_FLOAT_EQ(rig.manual().evBiasValue.value(), 1.2f);
    // Three refusals give two lines: one for the pair at the start and one for the refusal after
    // the accepted move.
    EXPECT_EQ(lineCount(::testing::internal::GetCapturedStderr()), 2u);
}

TEST_F(ManualControls, ValuesForACameraWithoutCustomExposureAreNotStored) {
    CameraRig rig(
        tweaked("one-lens-phone", [](auto& cam) { std::erase(cam.exposureModes, ExposureMode::custom); }));
    // ISO can only be set through custom exposure, which the erased mode rules out. The move is
    // dropped and the stored ISO stays at its initial 0.
    rig.controller->setManualValue(10, T::iso);
    rig.drain();
    EXPECT_EQ(rig.manual().isoValue.value(), 0);
}

TEST_F(ManualControls, BeginManualIsoStartsAtTheDevicesPresentValuesAndDropsTheFlash) {
    CameraRig rig("three-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    const auto d = rig.device();
    // Plants known values for the manual start to find. Custom exposure sets 1/100 s and ISO 630,
    // and the return to automatic on the next line keeps them because no frame is metered in
    // between.
    lockDevice(d, [](auto& dev) { dev.setExposureModeCustom(media::MediaTime(1, 100), 630); });
    lockDevice(d, [](auto& dev) { dev.setExposureMode(ExposureMode::continuousAutoExposure); });
    EXPECT_EQ(c.currentFlashType(), FlashType::flashAuto);
    c.beginManualIso();
    auto& m = rig.manual();
    EXPECT_EQ(m.isoState.value(), S::manual);
    EXPECT_EQ(m.isoValue.value(), 640); // 630 snaps to 640
    // Starting manual ISO also stores the present duration, although the shutter stays automatic,
    // since the custom exposure needs both numbers.
    EXPECT_NEAR(m.exposureDurationValue.value(), 0.01, 1e-6);
    EXPECT_EQ(d->exposureMode(), ExposureMode::custom);
    EXPECT_FLOAT_EQ(d->iso.value(), 640);
    EXPECT_EQ(c.currentFlashType(), FlashType::flashOff);
    EXPECT_EQ(*rig.settings->object("flash")->ifInteger(), 3);
    // The delegate is told through a queue, so the new flash list arrives only with the drain. The
    // flash settings themselves were already readable above.
    rig.drain();
    EXPECT_EQ(rig.delegate->allowedFlash, (std::vector<FlashType>{FlashType::flashOff, FlashType::torchOn}));

    // A second call changes nothing.
    m.isoValue.setIfChanged(100);
    c.beginManualIso();
    EXPECT_EQ(m.isoValue.value(), 100);
}

TEST_F(ManualControls, BeginningFullManualResetsTheBias) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    // A bias shifts the target of automatic exposure, so it has a meaning as long as one half of
    // the exposure is automatic. Once ISO and shutter are both manual nothing follows it, and it
    // goes back to zero in the store and on the device.
    c.setManualValue(80, T::evBias); // +2.0
    rig.drain();
    c.beginManualIso(); // shutter still automatic: the bias stays
    EXPECT_FLOAT_EQ(m.evBiasValue.value(), 2.0f);
    c.beginManualShutter(); // full manual now
    EXPECT_FLOAT_EQ(m.evBiasValue.value(), 0.0f);
    EXPECT_FLOAT_EQ(rig.device()->exposureTargetBias.value(), 0.0f);
    EXPECT_EQ(m.shutterState.value(), S::manual);
}

TEST_F(ManualControls, BeginManualShutterLeavesALitTorchAlone) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    // The torch is a steady light and works with any exposure, unlike the flash, which a manual
    // start switches off.
    c.setFlashType(FlashType::torchOn);
    c.beginManualShutter();
    EXPECT_EQ(c.currentFlashType(), FlashType::torchOn);
    EXPECT_EQ(rig.device()->torchMode(), capture::TorchMode::on);
    // The shutter starts at the device's present duration, snapped.
    const int k = static_cast<int>(ManualRules::nearestShutterIndex(60.0));
    EXPECT_FLOAT_EQ(rig.manual().exposureDurationValue.value(),
                    static_cast<float>(1.0 / Constants::Manual::shutterDenominators[k]));
}

// Automatic and priority ---------------------------------------------------------------

struct AutoCase {
    // Serves only to label the case in the list below. The suite has no name generator, so the
    // text may contain spaces and commas.
    const char* name;
    std::optional<bool> priority; // none: key absent
    bool withStore;
    S otherAfterAuto;        // the control not asked for
    bool askShutter = false; // setAutoShutter instead of setAutoIso
};

class AutoIso : public ::testing::TestWithParam<AutoCase> {
protected:
    dispatch::ScopedManualScheduler scheduler;
};

TEST_P(AutoIso, TheOtherControlFollowsUnlessPriorityIsOn) {
    const auto& p = GetParam();
    CameraRig rig("one-lens-phone", p.withStore);
    // The settings object exists even when the rig was told not to connect one. Without a store,
    // then, the controller has nothing to read, which is a different case from a connected store
    // that lacks the key.
    if (p.priority) rig.settings->put("isoShutterPriority", *p.priority);
    auto& m = rig.manual();
    // Sets up full manual by hand: both halves manual and the bias disabled. The device is put
    // into custom exposure to match, so that a return to continuous automatic exposure can be
    // seen.
    m.isoState.setIfChanged(S::manual);
    m.shutterState.setIfChanged(S::manual);
    m.evBiasState.setIfChanged(S::disabled);
    lockDevice(rig.device(), [](auto& dev) { dev.setExposureModeCustom(media::MediaTime(1, 100), 200); });
    if (p.askShutter)
        rig.controller->setAutoShutter();
    else
        rig.controller->setAutoIso();
    rig.drain();
    // Binds the two halves by role, so that the same expectations serve setAutoIso and
    // setAutoShutter.
    auto& asked = p.askShutter ? m.shutterState : m.isoState;
    auto& other = p.askShutter ? m.isoState : m.shutterState;
    EXPECT_EQ(asked.value(), S::auto_);
    // One half is automatic again, which gives the bias something to act on. It is therefore
    // usable again in all the cases, whether or not the other half follows.
    EXPECT_EQ(m.evBiasState.value(), S::manual);
    EXPECT_EQ(other.value(), p.otherAfterAuto);
    const bool bothAuto = p.otherAfterAuto == S::auto_;
    // With one half still manual the device stays in custom exposure, and the controller works out
    // the automatic half itself. The device's own metering takes over only when both halves are
    // automatic.
    EXPECT_EQ(rig.device()->exposureMode(),
              bothAuto ? ExposureMode::continuousAutoExposure : ExposureMode::custom);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AutoIso,
    ::testing::Values(AutoCase{"priority on", true, true, S::manual},
                      AutoCase{"priority off", false, true, S::auto_},
                      AutoCase{"key absent", std::nullopt, true, S::auto_},
                      // No store: no choice to follow, the shutter stays.
                      AutoCase{"no store", std::nullopt, false, S::manual},
                      AutoCase{"shutter, priority on", true, true, S::manual, true},
                      AutoCase{"shutter, priority off", false, true, S::auto_, true},
                      AutoCase{"shutter, key absent", std::nullopt, true, S::auto_, true},
                      // No store: ISO stays, as the shutter does above.
                      AutoCase{"shutter, no store", std::nullopt, false, S::manual, true}));

TEST_F(ManualControls, PriorityArithmeticIsExact) {
    // The offset is in stops, so the value is multiplied by two to the power of minus the offset:
    // 400 at one stop too bright gives 200. The raw result can fall a hair short of that, hence
    // the rounding before the comparison.
    EXPECT_EQ(ManualRules::roundToInt(CameraController::shutterPriorityIso(400, 1.0)), 200);
    EXPECT_DOUBLE_EQ(CameraController::isoPriorityDuration(0.01, 1.0), 0.005);
    // A tenth of a stop divides the duration by about 1.0718, which turns 0.01 s into roughly
    // 0.00933 s.
    EXPECT_NEAR(CameraController::isoPriorityDuration(0.01, 0.1), 0.00933, 1e-5);
}

// One priority step, with the device's metering reported directly: the
// camera sits in custom exposure at the stored duration and ISO, one half in
// the user's hands, and reports a target offset.
struct PriorityCase {
    const char* name;
    bool isoFixed; // ISO priority; otherwise shutter priority
    float iso;
    float offset;
    // Set when the device reports that its own exposure is still moving. An offset read at that
    // moment is not settled, so the step has to be skipped.
    bool adjusting;
    double stored; // seconds (ISO priority) or ISO (shutter priority)
    // What the device holds after the step, in the same unit as stored. The two differ when the
    // computed value has not crossed to another table entry: the store follows, the device stays.
    double device;
    friend void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }
};

class PriorityStep : public ::testing::TestWithParam<PriorityCase> {
protected:
    dispatch::ScopedManualScheduler scheduler;
};

TEST_P(PriorityStep, MovesTheDeviceOnlyAcrossATableEntryAndNeverWhileItAdjusts) {
    const auto& p = GetParam();
    CameraRig rig("one-lens-phone");
    rig.settings->put("isoShutterPriority", true);
    const auto d = rig.device();
    lockDevice(d, [&](auto& dev) { dev.setExposureModeCustom(media::MediaTime(1, 100), p.iso); });
    auto& m = rig.manual();
    m.isoState.setIfChanged(p.isoFixed ? S::manual : S::auto_);
    m.shutterState.setIfChanged(p.isoFixed ? S::auto_ : S::manual);
    // Store and device start at the same duration and ISO, so any difference found later comes
    // from the one step under test.
    m.exposureDurationValue.setIfChanged(0.01f);
    m.isoValue.setIfChanged(static_cast<int>(p.iso));
    // Empties the queues before the metering is reported, so that work left over from the set-up
    // cannot mix with the step.
    rig.drain();

    d->simulateExposureMetering(p.offset, p.adjusting);
    rig.drain();
    if (p.isoFixed) {
        EXPECT_NEAR(m.exposureDurationValue.value(), p.stored, 1e-6);
        EXPECT_NEAR(d->exposureDuration.value().seconds(), p.device, 1e-9);
        // The half in the user's hands must not move, whatever the offset says.
        EXPECT_FLOAT_EQ(d->iso.value(), p.iso);
    } else {
        EXPECT_EQ(m.isoValue.value(), static_cast<int>(p.stored));
        EXPECT_FLOAT_EQ(d->iso.value(), static_cast<float>(p.device));
        EXPECT_NEAR(d->exposureDuration.value().seconds(), 0.01, 1e-9);
    }
}

// The expected numbers follow from the same power of two: 400 at 0.3 stops gives 324.9, and 400 at
// 0.1 stops gives 373.2.
INSTANTIATE_TEST_SUITE_P(Examples, PriorityStep,
                         ::testing::Values(
                             // 1/100 s one stop too bright: 1/200 s lies nearest another entry, so
                             // the device gets the computed 0.005 s.
                             PriorityCase{"isoOneStop", true, 100, 1.0f, false, 0.005, 0.005},
                             // A tenth of a stop: 1/107.2 s is still nearest 1/100, so only the
                             // stored duration follows.
                             PriorityCase{"isoTenthOfAStop", true, 100, 0.1f, false, 0.00933, 0.01},
                             PriorityCase{"isoWhileAdjusting", true, 100, 1.0f, true, 0.01, 0.01},
                             // ISO 400 one stop too bright computes 199.99999999999994: stored and
                             // applied as 200.
                             PriorityCase{"shutterOneStop", false, 400, 1.0f, false, 200, 200},
                             // 324.9 is stored as the nearest whole number, not cut to 324.
                             PriorityCase{"shutterNearestWhole", false, 400, 0.3f, false, 325, 324.90097},
                             // 373.2 is stored as 373, whose nearest entry is still 400.
                             PriorityCase{"shutterTenthOfAStop", false, 400, 0.1f, false, 373, 400},
                             PriorityCase{"shutterWhileAdjusting", false, 400, 1.0f, true, 400, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManualControls, ResetToAutomaticReturnsExposureAndFocus) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    c.beginManualIso();
    c.beginManualShutter();
    c.beginManualFocus();
    ASSERT_EQ(rig.device()->focusMode(), FocusMode::locked);
    // Forgets the calls made by the three manual starts, so that the first one found below belongs
    // to the reset.
    rig.delegate->clear();
    c.resetToAutomatic();
    rig.drain();
    EXPECT_EQ(m.isoState.value(), S::auto_);
    EXPECT_EQ(m.shutterState.value(), S::auto_);
    // Full manual had taken the bias out of use. With exposure automatic again it is back in the
    // user's hands, which for the bias is the state manual.
    EXPECT_EQ(m.evBiasState.value(), S::manual);
    EXPECT_EQ(m.focusState.value(), S::auto_);
    EXPECT_EQ(rig.device()->exposureMode(), ExposureMode::continuousAutoExposure);
    EXPECT_EQ(rig.device()->focusMode(), FocusMode::continuousAutoFocus);
    EXPECT_EQ(rig.delegate->callsStartingWith("updateManualSettings").front(), "updateManualSettings(3)");
}

TEST_F(ManualControls, ResetToAutomaticDisablesWhatTheCameraCannotDo) {
    CameraRig rig(tweaked("one-lens-phone", [](auto& cam) {
        std::erase(cam.exposureModes, ExposureMode::custom);
        cam.isLockingFocusWithCustomLensPositionSupported = false;
    }));
    const auto d = rig.device();
    // Puts the device into a mode that the reset could wrongly change. Without custom exposure the
    // controls are disabled and the exposure mode has to stay as it was found, locked.
    lockDevice(d, [](auto& dev) { dev.setExposureMode(ExposureMode::locked); });
    rig.controller->resetToAutomatic();
    rig.drain();
    EXPECT_EQ(rig.manual().isoState.value(), S::disabled);
    EXPECT_EQ(rig.manual().shutterState.value(), S::disabled);
    EXPECT_EQ(rig.manual().focusState.value(), S::disabled);
    EXPECT_EQ(d->exposureMode(), ExposureMode::locked);
}

namespace {
// Runs frames until the stored duration (or ISO) settles.
void runFrames(CameraRig& rig, int frames) {
    for (int i = 0; i < frames; ++i) {
        // One frame at a time, with a drain after each. The correction computed from a frame is
        // queued, and it has to reach the device before the next frame is metered, or several
        // frames would answer with the same offset.
        rig.controller->videoSession->deliverFrame();
        rig.drain();
    }
}
} // namespace

TEST_F(ManualControls, IsoPriorityFollowsTheScenesLight) {
    CameraRig rig(smallFrames("one-lens-phone"));
    auto& c = *rig.controller;
    rig.settings->put("isoShutterPriority", true);
    rig.activate();
    c.startVideoSession();
    // Lets automatic exposure settle first, because the manual start takes over whatever ISO and
    // duration the device has at that moment.
    runFrames(rig, 10);
    c.beginManualIso();
    ASSERT_EQ(rig.manual().isoState.value(), S::manual);
    runFrames(rig, 30);
    const auto d = rig.device();
    // The offset need not reach zero. The device moves only from one table entry to another, so it
    // can come to rest a fraction of a stop off.
    EXPECT_LT(std::fabs(d->exposureTargetOffset.value()), 0.35f);
    const double before = rig.manual().exposureDurationValue.value();

    // Twice the light: the automatic half shortens the exposure by a stop.
    auto scene = d->sensor().scene();
    // Twice the light is one stop. With ISO fixed, the duration has to carry the whole correction,
    // so the ratio below is expected near one half.
    scene->setIlluminance(scene->illuminance() * 2);
    runFrames(rig, 30);
    const double after = rig.manual().exposureDurationValue.value();
    EXPECT_NEAR(after / before, 0.5, 0.12);
    EXPECT_FLOAT_EQ(d->iso.value(), static_cast<float>(rig.manual().isoValue.value()));
    EXPECT_LT(std::fabs(d->exposureTargetOffset.value()), 0.35f);
}

TEST_F(ManualControls, IsoPriorityBringsAStillScenesExposureBackWithinASecond) {
    CameraRig rig(smallFrames("one-lens-phone"));
    auto& c = *rig.controller;
    rig.settings->put("isoShutterPriority", true);
    rig.activate();
    c.startVideoSession();
    runFrames(rig, 10);
    c.beginManualIso();
    c.beginManualShutter();
    rig.drain();
    // The shutter held open for 1/3 s: the picture turns white.
    const auto& table = Constants::Manual::shutterDenominators;
    // The search compares doubles for equality, which works because the table is expected to hold
    // exactly 3.0.
    const int third = static_cast<int>(std::find(table.begin(), table.end(), 3.0) - table.begin());
    // The search gave a table index, while setManualValue expects a picker position, so the start
    // of the camera's range is taken off. The start is read from the record last sent to the
    // delegate.
    c.setManualValue(third - rig.delegate->deviceData->shutterSpeedRange.min, T::shutterSpeed);
    runFrames(rig, 3);
    const auto d = rig.device();
    ASSERT_NEAR(d->exposureDuration.value().seconds(), 1.0 / 3, 1e-6);
    // Makes sure that the picture really is more than two stops too bright. Without this the
    // recovery below could pass with hardly anything to correct.
    ASSERT_GT(d->exposureTargetOffset.value(), 2.0f);

    // The shutter given back to automatic on a scene that does not change:
    // the meter's next readings bring the exposure to its level.
    c.setAutoShutter();
    rig.drain();
    ASSERT_EQ(rig.manual().isoState.value(), S::manual);
    ASSERT_EQ(rig.manual().shutterState.value(), S::auto_);
    const double start = d->sensor().lastFrameTime().seconds();
    // Measures the second on the sensor's clock and not by a number of frames, because a frame
    // exposed for 1/3 s takes far longer than one at a short exposure.
    while (d->sensor().lastFrameTime().seconds() - start < 1.0)
        runFrames(rig, 1);
    EXPECT_LT(std::fabs(d->exposureTargetOffset.value()), 0.35f);
    // A quarter of 1/3 s is 1/12 s. The exposure started more than two stops too bright, and two
    // stops are a factor of four, so the duration has to end below that.
    EXPECT_LT(rig.manual().exposureDurationValue.value(), 1.0f / 3 / 4);
    EXPECT_EQ(d->iso.value(), static_cast<float>(rig.manual().isoValue.value())) << "ISO stays as set";
}

TEST_F(ManualControls, ShutterPriorityFollowsTheScenesLight) {
    CameraRig rig(smallFrames("one-lens-phone"));
    auto& c = *rig.controller;
    rig.settings->put("isoShutterPriority", true);
    rig.activate();
    c.startVideoSession();
    runFrames(rig, 10);
    c.beginManualShutter();
    runFrames(rig, 30);
    const auto d = rig.device();
    const int before = rig.manual().isoValue.value();
    auto scene = d->sensor().scene();
    // Half the light is one stop too dark. The shutter is the user's, so ISO has to double, and
    // the ratio is expected near 2.
    scene->setIlluminance(scene->illuminance() / 2);
    runFrames(rig, 30);
    const int after = rig.manual().isoValue.value();
    // Both values are whole numbers, and the cast keeps the division from dropping the fraction.
    EXPECT_NEAR(static_cast<double>(after) / before, 2.0, 0.3);
    EXPECT_LT(std::fabs(d->exposureTargetOffset.value()), 0.35f);
    // The shutter the user set is untouched.
    EXPECT_EQ(rig.manual().shutterState.value(), S::manual);
}

TEST_F(ManualControls, FullManualIgnoresTheOffset) {
    CameraRig rig(smallFrames("one-lens-phone"));
    auto& c = *rig.controller;
    rig.settings->put("isoShutterPriority", true);
    rig.activate();
    c.startVideoSession();
    c.beginManualIso();
    c.beginManualShutter();
    const float duration = rig.manual().exposureDurationValue.value();
    const int iso = rig.manual().isoValue.value();
    auto scene = rig.device()->sensor().scene();
    // Four times the light is two stops, enough to move any automatic half by several table
    // entries. With both halves manual, neither stored value may follow.
    scene->setIlluminance(scene->illuminance() * 4);
    runFrames(rig, 20);
    EXPECT_FLOAT_EQ(rig.manual().exposureDurationValue.value(), duration);
    EXPECT_EQ(rig.manual().isoValue.value(), iso);
}

// White balance -------------------------------------------------------------------------

TEST(WhiteBalanceGains, AreLimitedToOneAndTheDevicesMaximum) {
    // This test has no fixture, so it installs the scheduler itself, ahead of the rig that runs on
    // it.
    dispatch::ScopedManualScheduler scheduler;
    CameraRig rig("one-lens-phone"); // maximum gain 4
    EXPECT_EQ(rig.controller->clampWhiteBalanceGains({0.8f, 1.0f, 5.2f}),
              (capture::WhiteBalanceGains{1, 1, 4}));
    // A controller without a device knows no maximum gain. It returns the gains as they came, and
    // even the 0.8 is not raised to 1.
    const auto bare = CameraController::create();
    EXPECT_EQ(bare->clampWhiteBalanceGains({0.8f, 1.0f, 5.2f}),
              (capture::WhiteBalanceGains{0.8f, 1.0f, 5.2f}));
}

TEST_F(ManualControls, PresetAndTintLockTheGainsOfBothLatestValues) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    const auto d = rig.device();
    c.setManualValue(90, T::whiteBalance); // the 6500 K preset
    rig.drain();
    EXPECT_EQ(m.whiteBalanceValue.value(), 6500);
    EXPECT_EQ(m.whiteBalanceTintValue.value(), 0);
    EXPECT_EQ(d->whiteBalanceMode(), WhiteBalanceMode::locked);
    // Changes the stored temperature without telling the device. The tint move that follows has to
    // combine its tint with this 5600 and not with the 6500 locked before.
    m.whiteBalanceValue.setIfChanged(5600);
    // For tint the number given is the tint itself and not a position in a table, so 37 is stored
    // as 37.
    c.setManualValue(37, T::whiteBalanceTint);
    rig.drain();
    EXPECT_EQ(m.whiteBalanceValue.value(), 5600);
    EXPECT_EQ(m.whiteBalanceTintValue.value(), 37);
    EXPECT_EQ(d->deviceWhiteBalanceGains.value(),
              CameraController::clampWhiteBalanceGains(*d, d->deviceWhiteBalanceGainsFor({5600, 37})));
    c.setManualValue(400, T::whiteBalanceTint); // outside -150 ... 150: tint kept
    rig.drain();
    EXPECT_EQ(m.whiteBalanceTintValue.value(), 37);
}

TEST_F(ManualControls, GrayCardMatchesTheScenesLight) {
    CameraRig rig(smallFrames("one-lens-phone"));
    auto& c = *rig.controller;
    rig.activate();
    const auto d = rig.device();
    // The light is set before the frames run, because the gray card reads gains that the device
    // derives from the frames it has seen.
    d->sensor().scene()->setIlluminant(3200, 0);
    c.startVideoSession();
    runFrames(rig, 5);
    c.applyGrayCardWhiteBalance();
    auto& m = rig.manual();
    EXPECT_EQ(m.whiteBalanceState.value(), S::manual);
    EXPECT_NEAR(m.whiteBalanceValue.value(), 3200, 320);
    // The measured temperature is snapped to a picker entry, which lies on a multiple of 50, so
    // the wheel can show it exactly.
    EXPECT_EQ(m.whiteBalanceValue.value() % 50, 0);
    EXPECT_EQ(d->whiteBalanceMode(), WhiteBalanceMode::locked);
    rig.drain();
    EXPECT_EQ(rig.delegate->callsStartingWith("updateManualSettings").back(), "updateManualSettings(none)");

    // A later one replaces a manual white balance.
    d->sensor().scene()->setIlluminant(6500, 0);
    runFrames(rig, 5);
    c.applyGrayCardWhiteBalance();
    // The grey world of the simulated scene sits a little warm of its light.
    EXPECT_NEAR(m.whiteBalanceValue.value(), 6500, 650);
}

TEST_F(ManualControls, AGrayCardTheDeviceRefusesIsNotShownAsApplied) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    rig.activate();
    rig.device()->setConfigurationLockRefused(true);
    c.applyGrayCardWhiteBalance();
    auto& m = rig.manual();
    // The control must not read manual with values that never reached the device, so state,
    // temperature and tint all stay as they were.
    EXPECT_EQ(m.whiteBalanceState.value(), S::auto_);
    EXPECT_EQ(m.whiteBalanceValue.value(), 0);
    EXPECT_EQ(m.whiteBalanceTintValue.value(), 0);

    rig.device()->setConfigurationLockRefused(false);
    // The device is free again here, so only the disabled state can stop the gray card. A control
    // that is out of use must not be switched to manual by this route.
    m.whiteBalanceState.setIfChanged(S::disabled);
    c.applyGrayCardWhiteBalance();
    EXPECT_EQ(m.whiteBalanceState.value(), S::disabled);
    EXPECT_EQ(rig.device()->whiteBalanceMode(), WhiteBalanceMode::continuousAutoWhiteBalance);
}

TEST_F(ManualControls, BeginManualWhiteBalanceStaysWhereAutomaticLeftIt) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    const auto d = rig.device();
    // Repeats by hand the conversion expected of the manual start: limit the present gains, then
    // turn them into temperature and tint. It has to be read first, because the start locks new
    // gains on the device.
    const auto present =
        d->temperatureAndTintValuesFor(c.clampWhiteBalanceGains(d->deviceWhiteBalanceGains.value()));
    c.beginManualWhiteBalance();
    auto& m = rig.manual();
    EXPECT_EQ(m.whiteBalanceState.value(), S::manual);
    EXPECT_EQ(m.whiteBalanceValue.value(),
              Constants::Manual::whiteBalanceValues[ManualRules::nearestWhiteBalanceIndex(
                  ManualRules::truncateToInt(present.temperature).value())]);
    // The temperature is cut to a whole number and then snapped to the table. The tint is only
    // cut, since it has no table to snap to.
    EXPECT_EQ(m.whiteBalanceTintValue.value(), ManualRules::truncateToInt(present.tint).value());
    EXPECT_EQ(d->whiteBalanceMode(), WhiteBalanceMode::locked);
    c.setAutoWhiteBalance();
    EXPECT_EQ(m.whiteBalanceState.value(), S::auto_);
    EXPECT_EQ(d->whiteBalanceMode(), WhiteBalanceMode::continuousAutoWhiteBalance);
}

TEST_F(ManualControls, ConversionsThatGiveNoNumberChangeNothing) {
    CameraRig rig(tweaked("one-lens-phone", [](auto& cam) {
        // With these two response factors not a number, conversions between gains and temperature
        // give no number either. The controller has to notice this before it stores a value or
        // locks the device.
        cam.sensorResponse[0] = std::nanf("");
        cam.sensorResponse[2] = std::nanf("");
    }));
    auto& c = *rig.controller;
    auto& m = rig.manual();
    const auto d = rig.device();
    c.beginManualWhiteBalance();
    EXPECT_EQ(m.whiteBalanceState.value(), S::auto_);
    c.applyGrayCardWhiteBalance();
    EXPECT_EQ(m.whiteBalanceState.value(), S::auto_);
    c.setManualValue(90, T::whiteBalance);
    rig.drain();
    EXPECT_EQ(d->whiteBalanceMode(), WhiteBalanceMode::continuousAutoWhiteBalance);
    // Forces the state that the start above refused to enter. Applying the stored settings now
    // tries to lock gains, and the broken conversion has to stop it there as well.
    m.whiteBalanceState.setIfChanged(S::manual);
    c.applyManualSettings(d);
    EXPECT_EQ(d->whiteBalanceMode(), WhiteBalanceMode::continuousAutoWhiteBalance);
}

// Focus -------------------------------------------------------------------------------------

TEST_F(ManualControls, ManualFocusLocksToTheNearestHundredth) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    auto& m = rig.manual();
    const auto d = rig.device();
    // The lens is placed by a lock and then released, so the manual start finds it at a known
    // position while the focus is automatic.
    lockDevice(d, [](auto& dev) { dev.setFocusModeLocked(0.53f); });
    lockDevice(d, [](auto& dev) { dev.setFocusMode(FocusMode::continuousAutoFocus); });
    c.beginManualFocus();
    EXPECT_EQ(m.focusState.value(), S::manual);
    EXPECT_FLOAT_EQ(m.lensPositionValue.value(), 0.53f);
    EXPECT_EQ(c.indexForManualSetting(T::focus), 53);
    EXPECT_EQ(d->focusMode(), FocusMode::locked);
    EXPECT_FLOAT_EQ(d->lensPosition.value(), 0.53f);

    c.setManualValue(150, T::focus); // beyond the range: position 100
    rig.drain();
    EXPECT_FLOAT_EQ(m.lensPositionValue.value(), 1.0f);
    EXPECT_FLOAT_EQ(d->lensPosition.value(), 1.0f);

    c.setAutoFocus();
    EXPECT_EQ(m.focusState.value(), S::auto_);
    c.setManualValue(20, T::focus); // ignored while automatic
    rig.drain();
    // Position 20 would have stored 0.2. The 1.0 from the last manual move remains, so a return to
    // automatic focus does not clear the stored position either.
    EXPECT_FLOAT_EQ(m.lensPositionValue.value(), 1.0f);
    EXPECT_EQ(d->focusMode(), FocusMode::continuousAutoFocus);
}

TEST_F(ManualControls, ACameraThatCannotPlaceItsLensIsMarkedManualButNotLocked) {
    CameraRig rig(tweaked("one-lens-phone",
                          [](auto& cam) { cam.isLockingFocusWithCustomLensPositionSupported = false; }));
    rig.controller->beginManualFocus();
    // The control still enters manual on such a camera, but no position is stored and the device
    // keeps focusing by itself. The state alone therefore does not prove that the lens is locked.
    EXPECT_EQ(rig.manual().focusState.value(), S::manual);
    EXPECT_FLOAT_EQ(rig.manual().lensPositionValue.value(), 0.0f);
    EXPECT_EQ(rig.device()->focusMode(), FocusMode::continuousAutoFocus);
}

namespace {
// Gradient energy of the luma around the frame's centre (the default focus
// point): mean absolute step between neighbouring pixels. A defocused
// picture has small steps.
double centreContrast(const media::SampleBufferPtr& sample) {
    // A missing picture counts as no contrast at all, so the comparisons that use it fail instead
    // of reading through a null pointer.
    if (!sample || !sample->imageBuffer()) return 0;
    auto& image = *sample->imageBuffer();
    // The pixels may be read only while the buffer is locked. The lock object holds it until the
    // function returns, which covers the matrix that refers to the same memory.
    media::PixelBufferLock lock(image, media::LockFlags::readOnly);
    const cv::Mat luma = image.planeMat(0);
    // Takes the middle fifth in each direction. For a 640 x 480 frame that is columns 256 to 383
    // and rows 192 to 287, so the neighbours at x + 1 and y + 1 still lie inside the picture.
    const int x0 = luma.cols * 2 / 5, x1 = luma.cols * 3 / 5, y0 = luma.rows * 2 / 5, y1 = luma.rows * 3 / 5;
    double sum = 0;
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int v = luma.at<std::uint8_t>(y, x);
            sum +=
                std::abs(v - luma.at<std::uint8_t>(y, x + 1)) + std::abs(v - luma.at<std::uint8_t>(y + 1, x));
            count += 2;
        }
    return sum / count;
}

// Locks the lens at the position, delivers one frame taken there and measures the picture that
// reached the delegate. The lens stays locked afterwards, so results of automatic focus have to be
// read before the first call.
double contrastLockedAt(CameraRig& rig, float lensPosition) {
    lockDevice(rig.device(), [lensPosition](auto& d) { d.setFocusModeLocked(lensPosition); });
    rig.controller->videoSession->deliverFrame();
    rig.drain();
    return centreContrast(rig.delegate->lastFrame());
}
} // namespace

TEST_F(ManualControls, AutomaticFocusSharpensTheCentreWithinASecondOfActivation) {
    // Frames large enough for the lens's blur to show in the pixels.
    CameraRig rig(tweaked("three-lens-phone", [](auto& cam) {
        // The size must be large enough for blur to spread over several pixels. At 160 x 120, as
        // in the exposure tests, sharp and blurred could look alike.
        for (auto& f : cam.formats)
            f.videoDimensions = {640, 480};
    }));
    auto& c = *rig.controller;
    // A lens left at its nearest, as another client might leave it: the
    // automatic focus has the whole way to go.
    lockDevice(rig.device(), [](auto& dev) { dev.setFocusModeLocked(0.0f); });
    rig.activate();
    c.startVideoSession();
    const auto d = rig.device();
    ASSERT_EQ(rig.manual().focusState.value(), S::auto_);
    ASSERT_EQ(d->focusMode(), FocusMode::continuousAutoFocus);

    // One second of frames, counted in presentation time.
    c.videoSession->deliverFrame();
    rig.drain();
    ASSERT_TRUE(rig.delegate->lastFrame());
    const media::MediaTime first = rig.delegate->lastFrame()->presentationTimeStamp();
    while (rig.delegate->lastFrame()->presentationTimeStamp() - first < media::MediaTime(1, 1)) {
        c.videoSession->deliverFrame();
        rig.drain();
    }
    // Position and contrast are kept now, because the sweep below locks the lens and replaces the
    // latest frame.
    const float autoLens = d->lensPosition.value();
    const double autoContrast = centreContrast(rig.delegate->lastFrame());
    EXPECT_FALSE(d->isAdjustingFocus.value());
    EXPECT_EQ(d->focusMode(), FocusMode::continuousAutoFocus);

    // Where the centre is sharpest: a sweep of the lens by hand.
    float bestLens = 0;
    double best = 0;
    // Steps of two hundredths are 51 positions. The best one can miss the true peak by about one
    // hundredth, which the tolerance of 0.03 further down allows for.
    for (int p = 0; p <= 100; p += 2) {
        const double contrast = contrastLockedAt(rig, static_cast<float>(p) / 100.0f);
        if (contrast > best) {
            best = contrast;
            bestLens = static_cast<float>(p) / 100.0f;
        }
    }
    const double nearest = contrastLockedAt(rig, 0.0f);
    // A scene without detail would give much the same contrast everywhere, and the comparisons
    // below would then prove nothing.
    ASSERT_GT(best, 1.3 * nearest) << "the measure must tell sharp from blurred";
    EXPECT_NEAR(autoLens, bestLens, 0.03f);
    EXPECT_GT(autoContrast, 0.95 * best);
}

TEST_F(ManualControls, PointsOfInterestRespectLocksSkipsAndTheUnitSquare) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    const auto d = rig.device();
    // The flag after each point tells the controller to leave that point alone. The focus point
    // keeps its middle position here while the exposure point moves.
    c.setPointsOfInterest({0.2, 0.3}, true, {0.6, 0.7}, false);
    EXPECT_EQ(d->focusPointOfInterest(), (capture::Point{0.5, 0.5}));
    EXPECT_EQ(d->exposurePointOfInterest(), (capture::Point{0.6, 0.7}));
    // Each coordinate is limited to 0 ... 1 by itself: 1.7 becomes 1 and -0.2 becomes 0.
    // Not-a-number becomes 0, so it does not reach the device.
    c.setPointsOfInterest({1.7, -0.2}, false, {std::nan(""), 2}, false);
    EXPECT_EQ(d->focusPointOfInterest(), (capture::Point{1, 0}));
    EXPECT_EQ(d->exposurePointOfInterest(), (capture::Point{0, 1}));
    // Custom exposure means that the user sets it by hand. A new exposure point would hand it back
    // to the meter, so that half of the request is dropped while the focus point still moves.
    lockDevice(d, [](auto& dev) { dev.setExposureModeCustom(media::MediaTime(1, 100), 200); });
    c.setPointsOfInterest({0.4, 0.4}, false, {0.1, 0.1}, false);
    EXPECT_EQ(d->exposurePointOfInterest(), (capture::Point{0, 1}));
    EXPECT_EQ(d->focusPointOfInterest(), (capture::Point{0.4, 0.4}));
    EXPECT_EQ(d->exposureMode(), ExposureMode::custom);
}

// Zoom, flash, torch, focus peaking ------------------------------------------------------------

struct ZoomCase {
    // The camera's own limit, which may lie above the slider's. A value of 16 still gives a slider
    // that ends at 10.
    double maxZoom;
    float slider;
    double factor;
};

class Zoom : public ::testing::TestWithParam<ZoomCase> {
protected:
    dispatch::ScopedManualScheduler scheduler;
};

TEST_P(Zoom, SliderMapsExponentially) {
    const auto& p = GetParam();
    CameraRig rig(tweaked("one-lens-phone", [&](auto& cam) {
        for (auto& f : cam.formats)
            f.videoMaxZoomFactor = p.maxZoom;
    }));
    rig.controller->setZoom(p.slider);
    EXPECT_NEAR(rig.device()->videoZoomFactor.value(), p.factor, 1e-3);
}

// The factor is the slider's maximum raised to (slider - 1) / (maximum - 1). At 5.5 of 10 the
// exponent is 4.5 / 9 and the factor the root of 10, about 3.1623; at 3 of 5 it is the root of 5,
// about 2.2361. A maximum of 1 would make the divisor zero, so it has to give 1 for any slider
// value, as a slider that is not a number does.
INSTANTIATE_TEST_SUITE_P(Curves, Zoom,
                         ::testing::Values(ZoomCase{16, 1, 1}, ZoomCase{16, 5.5f, 3.1623},
                                           ZoomCase{16, 10, 10}, ZoomCase{5, 3, 2.2361}, ZoomCase{5, 6, 5},
                                           ZoomCase{5, -3, 1}, ZoomCase{1, 1, 1}, ZoomCase{1, 4, 1},
                                           ZoomCase{16, std::nanf(""), 1}));

// A level in percent and the brightness the torch should get for it.
struct TorchCase {
    int level;
    float brightness;
};

class Torch : public ::testing::TestWithParam<TorchCase> {
protected:
    dispatch::ScopedManualScheduler scheduler;
};

TEST_P(Torch, LevelIsLimitedAndNeverExactlyZeroOrOne) {
    CameraRig rig("one-lens-phone");
    rig.controller->setTorch(true, GetParam().level);
    EXPECT_EQ(rig.device()->torchMode(), capture::TorchMode::on);
    EXPECT_FLOAT_EQ(rig.device()->torchLevel.value(), GetParam().brightness);
}

// Level 50 is passed on as 0.5. The ends stop a millionth short of 0 and 1, and levels outside 0
// ... 100, such as 250 and -3, land on the same two ends.
INSTANTIATE_TEST_SUITE_P(Levels, Torch,
                         ::testing::Values(TorchCase{100, 0.999999f}, TorchCase{0, 0.000001f},
                                           TorchCase{50, 0.5f}, TorchCase{250, 0.999999f},
                                           TorchCase{-3, 0.000001f}));

TEST_F(ManualControls, FlashChoiceDrivesTheTorchAndIsSaved) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    // The level is chosen while the torch is off and has to be remembered until torchOn lights it:
    // 30 percent becomes 0.3.
    c.setCurrentTorchLevel(30);
    c.setFlashType(FlashType::torchOn);
    EXPECT_FLOAT_EQ(rig.device()->torchLevel.value(), 0.3f);
    c.setFlashType(FlashType::flashOff);
    // There is one choice for flash and torch together, so picking a flash type other than torchOn
    // also has to put out the torch.
    EXPECT_EQ(rig.device()->torchMode(), capture::TorchMode::off);
    EXPECT_EQ(*rig.settings->object("flash")->ifInteger(), 3);
    EXPECT_EQ(c.currentFlashType(), FlashType::flashOff);
}

TEST_F(ManualControls, ACameraWithoutTorchIgnoresIt) {
    CameraRig rig("pad");
    const auto d = rig.device();
    ASSERT_FALSE(d->hasTorch());
    // Drops the calls made while the rig was built, so that the empty list below speaks for
    // setTorch alone.
    rig.delegate->clear();
    // Asking a camera without torch to switch it on would throw; the request
    // is dropped before the camera is locked or asked.
    EXPECT_NO_THROW(rig.controller->setTorch(true, 80));
    rig.drain();
    // A lock left behind by the dropped request would keep later changes out, which is also what
    // the zoom at the end checks.
    EXPECT_FALSE(d->isLockedForConfiguration());
    EXPECT_EQ(d->torchMode(), capture::TorchMode::off);
    EXPECT_EQ(d->torchLevel.value(), 0.0f);
    EXPECT_TRUE(rig.delegate->calls().empty());
    // The camera is still at the controller's command.
    rig.controller->setZoom(2);
    EXPECT_GT(d->videoZoomFactor.value(), 1.0);
}

TEST_F(ManualControls, FocusPeakingSwitchSavesAndSays) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    // Sets a known start so that the first toggle has to switch peaking off, whatever the default
    // is.
    c.doUseFocusPeaking.setIfChanged(true);
    c.toggleFocusPeaking();
    // The message reaches the delegate through a queue, so it can be read only after the drain.
    rig.drain();
    EXPECT_FALSE(c.doUseFocusPeaking.value());
    EXPECT_EQ(*rig.settings->object("focusPeaking")->ifBool(), false);
    EXPECT_EQ(rig.delegate->lastMessage, "Focus peaking is OFF");
    c.toggleFocusPeaking();
    rig.drain();
    EXPECT_EQ(rig.delegate->lastMessage, "Focus peaking is ON");
}

// Queues ------------------------------------------------------------------------------------------

TEST_F(ManualControls, DeviceChangesFromTheMainQueueRunOnTheSerialQueue) {
    CameraRig rig("one-lens-phone");
    auto& c = *rig.controller;
    const auto d = rig.device();
    std::vector<std::string> changes;
    const auto note = [&](const char* what) {
        // Runs inside the change notification, so it records the queue on which the device value
        // was actually changed and not the one from which the controller was called.
        changes.push_back(std::string(what) + (serialQueue()->isCurrent() ? "@serial" : "@elsewhere"));
    };
    auto a = d->iso.sinkChanges([&](const float&) { note("iso"); });
    auto b = d->videoZoomFactor.sinkChanges([&](const double&) { note("zoom"); });
    auto t = d->torchLevel.sinkChanges([&](const float&) { note("torch"); });
    auto e = d->exposureTargetBias.sinkChanges([&](const float&) { note("bias"); });
    // Posts the calls to the main queue, the place a user interface would make them from. The
    // controller itself has to move the device work over to the serial queue.
    dispatch::mainQueue()->async([&] {
        c.setZoom(4);
        c.setTorch(true, 50);
        c.setExposureBias(80);
        c.setManualValue(3, T::iso); // queued, runs later on the serial queue
    });
    rig.drain();
    // First makes sure that all four kinds of change did happen. Without this, a controller that
    // changed nothing would pass the loop below.
    for (const char* what : {"zoom@serial", "torch@serial", "bias@serial", "iso@serial"})
        EXPECT_NE(std::find(changes.begin(), changes.end(), what), changes.end()) << what;
    // Then no change may carry another mark, since a value could be set twice, once on each queue,
    // and still satisfy the search above.
    for (const auto& change : changes)
        EXPECT_EQ(change.substr(change.find('@')), "@serial") << change;
}
