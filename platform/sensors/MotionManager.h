#pragma once
// Device-motion updates at a fixed interval, delivered to a queue of the
// caller's choosing. A manager takes its samples from the back end installed
// when it was created (MotionBackend.h).
//
// Thread-safe: start and stop may be called from any queue; a handler that is
// already running when stop returns finishes, none starts after.

#include "platform/dispatch/Dispatch.h"
#include "platform/sensors/DeviceMotion.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sensors {

class MotionBackend;

/// Why a sample could not be delivered.
struct MotionError {
    std::string message;
};

class MotionManager {
public:
    using Handler =
        std::function<void(const std::optional<DeviceMotion>&, const std::optional<MotionError>&)>;

    MotionManager();
    explicit MotionManager(std::shared_ptr<MotionBackend> backend);
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    bool isDeviceMotionAvailable() const;
    /// Seconds between samples; 0.01 s at least. Takes effect at the next start.
    void setDeviceMotionUpdateInterval(double seconds);
    double deviceMotionUpdateInterval() const;

    /// Delivers a sample to `queue` every interval, the first one interval
    /// after the start. Restarting replaces the queue and handler. Does
    /// nothing when device motion is not available.
    void startDeviceMotionUpdates(dispatch::QueuePtr queue, Handler handler);
    void stopDeviceMotionUpdates();
    bool isDeviceMotionActive() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace sensors
