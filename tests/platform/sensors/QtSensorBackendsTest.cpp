#include "platform/sensors/qt/QtSensorBackends.h"

#include "SensorsTestSupport.h"

#include "platform/sensors/DesktopSoundPlayer.h"
#include "platform/sensors/LocationServices.h"
#include "platform/sensors/MotionBackend.h"
#include "platform/sensors/SimulatedMotion.h"
#include "platform/sensors/SystemSound.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// What gets installed depends on the machine; what must hold everywhere is
// that a missing device leaves the stand-in in place and that sound goes
// to the desktop's event sounds once there is an application.
TEST(QtSensorBackends, InstallOnlyWhatTheMachineHas) {
    int argc = 1;
    char name[] = "test_sensors";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    sensors::test::usePrivateCacheFolder();

    const auto installed = sensors::installQtSensorBackends();
    EXPECT_TRUE(installed.sound);
    EXPECT_TRUE(std::dynamic_pointer_cast<sensors::DesktopSoundPlayer>(sensors::systemSoundPlayer()))
        << "not the window system's bell, which desktops silence";
    if (!installed.accelerometer) {
        EXPECT_EQ(sensors::motionBackend(), sensors::SimulatedMotion::shared());
    }
    EXPECT_TRUE(sensors::motionBackend()->isDeviceMotionAvailable());
    sensors::playSystemSound(sensors::kSystemSoundCountdownTick);
    QApplication::processEvents();

    sensors::setSystemSoundPlayer(nullptr);
    sensors::setMotionBackend(nullptr);
    sensors::LocationServices::shared().reset();
}

} // namespace
