#pragma once
// Finds the cameras of the device profile: those of the asked types at the
// asked position, in the order of the types asked for.

#include "platform/capture/CaptureDevice.h"

#include <vector>

namespace capture {

class DeviceDiscoverySession {
public:
    /// `position` unspecified finds both sides. Only video devices exist here,
    /// so `mediaType` other than video finds nothing.
    DeviceDiscoverySession(std::vector<DeviceType> deviceTypes, MediaType mediaType, DevicePosition position);

    const std::vector<CaptureDevicePtr>& devices() const { return devices_; }

    /// The first device of `type` at `position` (the platform's default device lookup).
    static CaptureDevicePtr defaultDevice(DeviceType type, MediaType mediaType, DevicePosition position);

private:
    std::vector<CaptureDevicePtr> devices_;
};

} // namespace capture
