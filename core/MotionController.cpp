#include "core/MotionController.h"

#include "platform/sensors/DeviceTurn.h"

MotionController::MotionController() : ownerQueue_(dispatch::makeSerialQueue("vantorelle.motion-owner")) {}

MotionController::~MotionController() {
    stopMotionUpdates();
    // A sample being handled right now still writes to this object: let it
    // finish before the published values go away.
    dispatch::QueuePtr updates;
    ownerQueue_->sync([&] { updates = std::exchange(updateQueue_, nullptr); });
    if (updates && !updates->isCurrent()) updates->sync([] {});
}

void MotionController::startMotionUpdates() {
    ownerQueue_->sync([this] {
        if (motionManager_) return;
        motionManager_ = std::make_unique<sensors::MotionManager>();
        // Without device motion the manager stays, so that further starts do
        // nothing until the next stop.
        if (!motionManager_->isDeviceMotionAvailable()) return;
        motionManager_->setDeviceMotionUpdateInterval(kUpdateInterval);
        updateQueue_ = dispatch::makeSerialQueue("vantorelle.motion-updates");
        motionManager_->startDeviceMotionUpdates(
            updateQueue_,
            [this](const std::optional<sensors::DeviceMotion>& motion,
                   const std::optional<sensors::MotionError>& error) { handleDeviceMotion(motion, error); });
    });
}

void MotionController::stopMotionUpdates() {
    ownerQueue_->sync([this] {
        if (!motionManager_) return;
        motionManager_->stopDeviceMotionUpdates();
        motionManager_.reset();
    });
}

bool MotionController::hasMotionManager() const {
    bool has = false;
    ownerQueue_->sync([&] { has = motionManager_ != nullptr; });
    return has;
}

void MotionController::handleDeviceMotion(const std::optional<sensors::DeviceMotion>& motion,
                                          const std::optional<sensors::MotionError>&) {
    if (!motion) return;
    const auto g = motion->gravity;
    const auto last = gravity.value();
    if (!last || !(*last == g)) gravity = std::optional<sensors::Acceleration>(g);

    const auto orientation = orientationForGravity(g);
    if (!orientation) return;
    const auto current = videoOrientation.value();
    if (!current || *current != *orientation) videoOrientation = orientation;
}

std::optional<capture::VideoOrientation>
MotionController::orientationForGravity(const sensors::Acceleration& g) {
    // The same turn the simulated sensors take, so a photo's tag and its
    // pixels agree.
    const auto turns = sensors::quarterTurns(g);
    if (!turns) return std::nullopt;
    switch (*turns) {
    case 1:
        return capture::VideoOrientation::landscapeLeft;
    case 2:
        return capture::VideoOrientation::portraitUpsideDown;
    case 3:
        return capture::VideoOrientation::landscapeRight;
    default:
        return capture::VideoOrientation::portrait;
    }
}
