/*
 * Checks how capture devices are found, opened as inputs, locked, configured and observed. The
 * tests share one fixture that loads a device profile before each body; a body then gets its
 * camera by type and position, takes the configuration lock, calls setters and reads the
 * observable properties back. Misuse, such as a missing lock or a value out of range, is expected
 * as a thrown CaptureException, while conditions that can arise at run time, such as a busy
 * device, a refused lock or an unavailable torch, come back as a false result with a filled
 * CaptureError.
 */
#include "TestSupport.h"

#include <thread>

using namespace capture;
using namespace capture::test;

namespace {
class DeviceTest : public ::testing::Test {
protected:
    // Runs before every test, so the profile that one test swaps in does not carry over to the
    // next.
    void SetUp() override { useTestProfile(); }
    // As a member it is constructed before SetUp loads the profile and destroyed after the test
    // body's locals, so it outlives the devices and locks held there.
    dispatch::ScopedManualScheduler scheduler;
};
} // namespace

TEST_F(DeviceTest, DiscoveryReturnsDevicesInTheOrderOfTheTypesAskedFor) {
    DeviceDiscoverySession s({DeviceType::builtInTelephotoCamera, DeviceType::builtInUltraWideCamera,
                              DeviceType::builtInWideAngleCamera, DeviceType::builtInTrueDepthCamera},
                             MediaType::video, DevicePosition::back);
    // Four types were asked for but three devices come back: a type with no match at this position
    // leaves no gap or null entry. The fatal assertion guards the indexing below.
    ASSERT_EQ(s.devices().size(), 3u);
    EXPECT_EQ(s.devices()[0]->deviceType(), DeviceType::builtInTelephotoCamera);
    EXPECT_EQ(s.devices()[1]->deviceType(), DeviceType::builtInUltraWideCamera);
    EXPECT_EQ(s.devices()[2]->deviceType(), DeviceType::builtInWideAngleCamera);
    DeviceDiscoverySession front({DeviceType::builtInWideAngleCamera, DeviceType::builtInTrueDepthCamera},
                                 MediaType::video, DevicePosition::front);
    ASSERT_EQ(front.devices().size(), 1u);
    EXPECT_EQ(front.devices()[0]->position(), DevicePosition::front);
    EXPECT_TRUE(DeviceDiscoverySession({DeviceType::builtInWideAngleCamera}, MediaType::depthData,
                                       DevicePosition::back)
                    .devices()
                    .empty());
}

TEST_F(DeviceTest, InputCreationCanFail) {
    CaptureError error;
    auto busy = DeviceRegistry::shared().device("back-dual-busy");
    ASSERT_TRUE(busy);
    // The same error object is passed again for the null device below, so its code and message
    // have to be checked before that call.
    EXPECT_FALSE(CaptureDeviceInput::create(busy, &error));
    EXPECT_EQ(error.code, ErrorCode::cannotCreateInput);
    EXPECT_NE(error.message.find("back-dual-busy"), std::string::npos);
    EXPECT_FALSE(CaptureDeviceInput::create(nullptr, &error));
    EXPECT_TRUE(CaptureDeviceInput::create(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back)));
}

TEST_F(DeviceTest, SettersNeedTheConfigurationLock) {
    auto d = camera(DeviceType::builtInWideAngleCamera, DevicePosition::back);
    // The arguments from here to the bias are ordinary ones, so the missing lock is what makes the
    // calls throw.
    EXPECT_THROW(d->setExposureMode(ExposureMode::continuousAutoExposure), CaptureException);
    EXPECT_THROW(d->setFocusModeLocked(0.5f), CaptureException);
    EXPECT_THROW(d->setVideoZoomFactor(2), CaptureException);
    EXPECT_THROW(d->setTorchModeOn(0.5f), CaptureException);
    EXPECT_THROW(d->setExposureTargetBias(1), CaptureException);
    EXPECT_TRUE(d->lockForConfiguration());
    EXPECT_TRUE(d->lockForConfiguration()); // nests
    // Two locks were taken, so the first unlock leaves one outstanding and the zoom can still be
    // set; only the second releases the device.
    d->unlockForConfiguration();
    EXPECT_TRUE(d->isLockedForConfiguration());
    EXPECT_NO_THROW(d->setVideoZoomFactor(2));
    d->unlockForConfiguration();
    EXPECT_FALSE(d->isLockedForConfiguration());
    EXPECT_THROW(d->setVideoZoomFactor(3), CaptureException);
    // Still 2 from the locked call: the refused 3 left the property alone.
    EXPECT_EQ(d->videoZoomFactor.value(), 2.0);
}

TEST_F(DeviceTest, ALockCanBeRefused) {
    auto d = camera(DeviceType::builtInWideAngleCamera, DevicePosition::back);
    d->setConfigurationLockRefused(true);
    CaptureError error;
    EXPECT_FALSE(d->lockForConfiguration(&error));
    EXPECT_EQ(error.code, ErrorCode::deviceLocked);
    EXPECT_FALSE(d->isLockedForConfiguration());
    // A failed lock attempt grants nothing, so the setter throws just as if no lock had been asked
    // for.
    EXPECT_THROW(d->setFocusMode(FocusMode::autoFocus), CaptureException);
    d->setConfigurationLockRefused(false);
    EXPECT_TRUE(d->lockForConfiguration());
    d->unlockForConfiguration();
}

TEST_F(DeviceTest, OutOfRangeAndUnsupportedValuesAreRefused) {
    auto d = camera(DeviceType::builtInWideAngleCamera, DevicePosition::back);
    // Holds the lock to the end of the test, so the exceptions below come from the values and not
    // from a missing lock.
    Locked lock(*d);
    auto f = d->activeFormat();
    EXPECT_THROW(d->setExposureModeCustom(media::MediaTime(2, 1), 100), CaptureException); // 2 s > 1 s
    // The duration is the current one, leaving the ISO, one above the format's maximum, as the
    // only value at fault.
    EXPECT_THROW(d->setExposureModeCustom(CaptureDevice::currentExposureDuration(), f->maxISO() + 1),
                 CaptureException);
    EXPECT_THROW(d->setExposureTargetBias(8.5f), CaptureException);
    // White balance gains have a lower bound too: 0.9 is refused, while the next line tries just
    // above the upper one.
    EXPECT_THROW(d->setWhiteBalanceModeLocked({0.9f, 1, 1}), CaptureException);
    EXPECT_THROW(d->setWhiteBalanceModeLocked({1, 1, d->maxWhiteBalanceGain() + 0.01f}), CaptureException);
    EXPECT_THROW(d->setFocusModeLocked(1.01f), CaptureException);
    EXPECT_THROW(d->setVideoZoomFactor(0.5), CaptureException);
    EXPECT_THROW(d->setVideoZoomFactor(f->videoMaxZoomFactor() + 1), CaptureException);
    // Zero is not a way to switch the torch off here; that goes through setTorchMode with the off
    // mode.
    EXPECT_THROW(d->setTorchModeOn(0), CaptureException);
    EXPECT_THROW(d->setTorchModeOn(1.5f), CaptureException);
    EXPECT_THROW(d->setFocusPointOfInterest({1.2, 0.5}), CaptureException);
    EXPECT_THROW(d->setActiveColorSpace(ColorSpace::hlgBT2020), CaptureException);
    // Nothing changed by the refused calls.
    EXPECT_EQ(d->exposureTargetBias.value(), 0.0f);
    EXPECT_EQ(d->videoZoomFactor.value(), 1.0);
    EXPECT_EQ(d->torchMode(), TorchMode::off);
    // Valid ones pass.
    EXPECT_NO_THROW(d->setExposureModeCustom(f->maxExposureDuration(), f->minISO()));
    EXPECT_NO_THROW(d->setTorchModeOn(CaptureDevice::maxAvailableTorchLevel));
    EXPECT_EQ(d->torchLevel.value(), 1.0f);
}

TEST_F(DeviceTest, ModesTheCameraLacksAreRefused) {
    // Replaces the profile from SetUp, and comes before the camera lookup so that the device is
    // taken from the new one.
    useTestProfile("plain-phone");
    auto d = camera(DeviceType::builtInWideAngleCamera, DevicePosition::back);
    Locked lock(*d);
    EXPECT_FALSE(d->isExposureModeSupported(ExposureMode::custom));
    EXPECT_THROW(d->setExposureModeCustom(media::MediaTime(1, 100), 100), CaptureException);
    EXPECT_FALSE(d->isFocusModeSupported(FocusMode::autoFocus));
    EXPECT_THROW(d->setFocusMode(FocusMode::autoFocus), CaptureException);
    EXPECT_FALSE(d->isLockingFocusWithCustomLensPositionSupported());
    EXPECT_THROW(d->setFocusModeLocked(0.3f), CaptureException);
    // Locking at the present lens position works even where a chosen position such as 0.3 is
    // refused; the white balance gains below follow the same rule.
    EXPECT_NO_THROW(d->setFocusModeLocked(CaptureDevice::currentLensPosition));
    EXPECT_FALSE(d->isLockingWhiteBalanceWithCustomDeviceGainsSupported());
    EXPECT_THROW(d->setWhiteBalanceModeLocked({1, 1, 1.5f}), CaptureException);
    EXPECT_NO_THROW(d->setWhiteBalanceModeLocked(CaptureDevice::currentWhiteBalanceGains()));
    auto front =
        DeviceDiscoverySession({DeviceType::builtInWideAngleCamera}, MediaType::video, DevicePosition::front);
    EXPECT_TRUE(front.devices().empty());
}

TEST_F(DeviceTest, TorchLevelAndAvailability) {
    auto d = camera(DeviceType::builtInWideAngleCamera, DevicePosition::back);
    Locked lock(*d);
    ASSERT_TRUE(d->hasTorch() && d->isTorchModeSupported(TorchMode::on));
    EXPECT_TRUE(d->setTorchModeOn(0.999999f));
    EXPECT_EQ(d->torchMode(), TorchMode::on);
    // The level is kept as given, not rounded to full: 0.999999 is about 17 float steps below 1,
    // and this comparison allows four.
    EXPECT_FLOAT_EQ(d->torchLevel.value(), 0.999999f);
    d->setTorchAndFlashAvailable(false);
    // Losing availability drops the level to zero without any torch setter being called.
    EXPECT_EQ(d->torchLevel.value(), 0.0f);
    CaptureError error;
    EXPECT_FALSE(d->setTorchModeOn(0.5f, &error));
    EXPECT_EQ(error.code, ErrorCode::torchUnavailable);
    EXPECT_FALSE(d->isFlashAvailable());
    d->setTorchAndFlashAvailable(true);
    d->setTorchMode(TorchMode::off);
    EXPECT_EQ(d->torchLevel.value(), 0.0f);
    auto front = camera(DeviceType::builtInTrueDepthCamera, DevicePosition::front);
    Locked frontLock(*front);
    EXPECT_FALSE(front->hasTorch());
    EXPECT_THROW(front->setTorchMode(TorchMode::on), CaptureException);
    // Off is accepted even by a camera with no torch, so callers can switch off without asking
    // first.
    EXPECT_NO_THROW(front->setTorchMode(TorchMode::off));
}

TEST_F(DeviceTest, GainsAndTemperatureConvertBothWays) {
    auto d = camera(DeviceType::builtInWideAngleCamera, DevicePosition::back);
    for (float t : {2500.0f, 3200.0f, 4650.0f, 5600.0f, 6500.0f, 9000.0f, 12000.0f})
        for (float tint : {-40.0f, 0.0f, 37.0f}) {
            auto g = d->deviceWhiteBalanceGainsFor({t, tint});
            // Gains are scaled so that the smallest of the three is 1, which is also the lowest
            // gain the setter accepts.
            EXPECT_FLOAT_EQ(std::min({g.redGain, g.greenGain, g.blueGain}), 1.0f);
            auto back = d->temperatureAndTintValuesFor(g);
            // The tolerance is 0.2 percent of the temperature: 5 at 2500 and 24 at 12000.
            EXPECT_NEAR(back.temperature, t, t * 0.002) << t << " " << tint;
            EXPECT_NEAR(back.tint, tint, 0.5) << t << " " << tint;
        }
    // Warm light needs more blue gain, cool light more red.
    auto warm = d->deviceWhiteBalanceGainsFor({2500, 0}), cool = d->deviceWhiteBalanceGainsFor({9000, 0});
    EXPECT_GT(warm.blueGain / warm.redGain, cool.blueGain / cool.redGain);
    // A very warm light asks for more blue gain than the sensor has.
    EXPECT_GT(d->deviceWhiteBalanceGainsFor({2000, 0}).blueGain, d->maxWhiteBalanceGain());
    // Gains of zero describe no light; the conversion answers with a temperature that is not
    // finite instead of throwing.
    auto bad = d->temperatureAndTintValuesFor({0, 0, 0});
    EXPECT_FALSE(std::isfinite(bad.temperature));
}

TEST_F(DeviceTest, ObservablePropertiesDeliverOnTheChangingThread) {
    auto d = camera(DeviceType::builtInWideAngleCamera, DevicePosition::back);
    std::vector<double> zooms;
    std::thread::id deliveredOn;
    // This kind of sink is called at once with the current value, hence the 1.0 below before any
    // change; sinkChanges waits for the first new value. That first call also sets deliveredOn to
    // the test's own thread, which the later change overwrites.
    auto all = d->videoZoomFactor.sink([&](double z) {
        zooms.push_back(z);
        deliveredOn = std::this_thread::get_id();
    });
    std::vector<double> changes;
    auto onlyNew = d->videoZoomFactor.sinkChanges([&](double z) { changes.push_back(z); });
    EXPECT_EQ(zooms, std::vector<double>{1.0});
    EXPECT_TRUE(changes.empty());
    std::thread::id setter;
    // The join makes the other thread's writes to the vectors and thread ids visible before they
    // are compared.
    std::thread([&] {
        setter = std::this_thread::get_id();
        Locked lock(*d);
        d->setVideoZoomFactor(3);
        d->setVideoZoomFactor(3); // unchanged: not delivered again
    }).join();
    EXPECT_EQ(zooms, (std::vector<double>{1.0, 3.0}));
    EXPECT_EQ(changes, std::vector<double>{3.0});
    EXPECT_EQ(deliveredOn, setter);
}
