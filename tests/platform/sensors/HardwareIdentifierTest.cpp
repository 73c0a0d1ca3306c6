/*
 * Compares the reported hardware name with what uname gives, then sets an override, which must
 * change the hardware name but leave the machine's own name alone.
 */
#include "platform/sensors/HardwareIdentifier.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace {

TEST(HardwareIdentifier, IsTheMachineFieldUnlessAProfileSetsOne) {
    struct utsname info {};
    ASSERT_EQ(uname(&info), 0);
    const std::string machine = info.machine;
    ASSERT_FALSE(machine.empty());

    EXPECT_EQ(sensors::machineIdentifier(), machine);
    EXPECT_EQ(sensors::machineIdentifier().find('\0'), std::string::npos) << "padding trimmed";
    EXPECT_EQ(sensors::hardwareIdentifier(), machine);

    sensors::setHardwareIdentifierOverride("iPhone15,2");
    EXPECT_EQ(sensors::hardwareIdentifier(), "iPhone15,2");
    EXPECT_EQ(sensors::machineIdentifier(), machine);
    // An empty override means none, which also restores the state for later tests.
    sensors::setHardwareIdentifierOverride("");
    EXPECT_EQ(sensors::hardwareIdentifier(), machine);
}

} // namespace
