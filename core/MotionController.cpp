#include "core/MotionController.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
} // namespace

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
    const double r = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    if (r != 0) {
        // Clamped: rounding may put |z| / r a hair above 1.
        const double tilt = std::acos(std::clamp(g.z / r, -1.0, 1.0)) * 180.0 / kPi - 90.0;
        if (tilt > 60) return std::nullopt;
    }
    const double a = std::abs(std::atan2(g.x, g.y) - kPi);
    if (a >= 0.785398 && a < 2.35619) return capture::VideoOrientation::landscapeLeft;
    if (a >= 2.35619 && a < 3.92699) return capture::VideoOrientation::portraitUpsideDown;
    if (a >= 3.92699 && a < 5.49779) return capture::VideoOrientation::landscapeRight;
    return capture::VideoOrientation::portrait;
}
