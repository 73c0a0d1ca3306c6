#pragma once
// A capture device's configuration lock for one scope: taken at
// construction, released when the scope ends (also when a setter throws).
//
// A refused lock (another client holds the device) is said once on stderr:
// the flag passed in remembers that it was said, and the next lock that is
// taken clears it, so a device held elsewhere is reported once however many
// changes are refused meanwhile.

#include "platform/capture/CaptureDevice.h"

#include <atomic>

class DeviceConfigurationLock {
public:
    DeviceConfigurationLock(capture::CaptureDevice& device, std::atomic<bool>& refusalReported);
    ~DeviceConfigurationLock();
    DeviceConfigurationLock(const DeviceConfigurationLock&) = delete;
    DeviceConfigurationLock& operator=(const DeviceConfigurationLock&) = delete;

    /// Whether the lock was taken.
    explicit operator bool() const { return locked_; }

private:
    capture::CaptureDevice& device_;
    bool locked_ = false;
};
