#pragma once
// Reads device motion ten times a second and publishes gravity and the
// capture orientation derived from it (the camera screen stays in portrait,
// but photos are tagged with the way the device is held and the level needs
// gravity).
//
// Start and stop may be called from any queue (the life cycle calls them on
// the main queue and on the serial queue): the manager has one owner, a
// private serial queue, through which both pass. The published values are
// written only by the update handler, on the private update queue;
// subscribers that touch the interface move to the main queue themselves.

#include "platform/capture/CaptureTypes.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Published.h"
#include "platform/sensors/DeviceMotion.h"
#include "platform/sensors/MotionManager.h"

#include <memory>
#include <optional>

class MotionController {
public:
    static constexpr double kUpdateInterval = 0.1;

    MotionController();
    ~MotionController();
    MotionController(const MotionController&) = delete;
    MotionController& operator=(const MotionController&) = delete;

    foundation::Published<std::optional<sensors::Acceleration>> gravity;
    foundation::Published<std::optional<capture::VideoOrientation>> videoOrientation;

    /// Starts device-motion updates unless a start already made a manager
    /// (also when the device has no motion sensor: then nothing is published
    /// until the next stop and start).
    void startMotionUpdates();
    /// Stops the updates and releases the manager; nothing without one.
    void stopMotionUpdates();
    bool hasMotionManager() const;

    /// The update handler; the error is not looked at.
    void handleDeviceMotion(const std::optional<sensors::DeviceMotion>& motion,
                            const std::optional<sensors::MotionError>& error);

    /// The orientation for a gravity vector, or nothing while the device lies
    /// within 30 degrees of flat, screen up.
    static std::optional<capture::VideoOrientation> orientationForGravity(const sensors::Acceleration& g);

private:
    // Start and stop run here, one at a time, whichever queue asked.
    const dispatch::QueuePtr ownerQueue_;
    // Owned by ownerQueue_.
    std::unique_ptr<sensors::MotionManager> motionManager_;
    dispatch::QueuePtr updateQueue_;
};
