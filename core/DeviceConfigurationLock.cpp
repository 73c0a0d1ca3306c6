/*
 * Ties the device's lock to an object's lifetime. Construction can fail quietly, so the object has
 * to be tested before the device is changed.
 */
#include "core/DeviceConfigurationLock.h"

#include <cstdio>

DeviceConfigurationLock::DeviceConfigurationLock(capture::CaptureDevice& device,
                                                 std::atomic<bool>& refusalReported)
    : device_(device) {
    capture::CaptureError error;
    locked_ = device.lockForConfiguration(&error);
    if (locked_) {
        refusalReported.store(false);
        return;
    }
    // exchange() sets the flag and returns its old value in one step, so simultaneous refusals
    // print one line.
    if (!refusalReported.exchange(true))
        std::fprintf(stderr, "Camera settings not changed: %s\n",
                     error.message.empty() ? "the camera refused its configuration lock"
                                           : error.message.c_str());
}

DeviceConfigurationLock::~DeviceConfigurationLock() {
    if (locked_) device_.unlockForConfiguration();
}
