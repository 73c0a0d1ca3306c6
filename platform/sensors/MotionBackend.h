#pragma once
// Where device-motion samples come from. The program installs one back end at
// start (an accelerometer when the machine has one, the simulated device
// otherwise); motion managers poll it at their update interval.

#include "platform/sensors/DeviceMotion.h"

#include <memory>
#include <optional>

namespace sensors {

class MotionBackend {
public:
    virtual ~MotionBackend() = default;

    virtual bool isDeviceMotionAvailable() const = 0;
    /// A manager started or stopped its updates; a hardware back end keeps its
    /// sensor running only while at least one manager wants samples. Called
    /// from any thread.
    virtual void beginUpdates() {}
    virtual void endUpdates() {}
    /// The latest gravity reading, or nothing while none is known. Called from
    /// the managers' update queues.
    virtual std::optional<Acceleration> currentGravity() = 0;
};

/// The installed back end; the shared simulated device until one is installed.
std::shared_ptr<MotionBackend> motionBackend();
/// Installs a back end for managers created from now on; null restores the
/// simulated device.
void setMotionBackend(std::shared_ptr<MotionBackend> backend);

} // namespace sensors
