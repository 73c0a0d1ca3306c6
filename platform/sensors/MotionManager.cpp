/*
 * Polls a motion backend on a timer and hands each sample, or an error when there is none, to the
 * client's handler on the queue it chose. Start and stop swap the timer source under the mutex,
 * then cancel sources and call the backend outside it. A source in State means updates are active.
 */
#include "platform/sensors/MotionManager.h"

#include "platform/sensors/MotionBackend.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace sensors {

namespace {
constexpr double kMinimumInterval = 0.01;
constexpr double kDefaultInterval = 0.1;
} // namespace

struct MotionManager::State {
    std::shared_ptr<MotionBackend> backend;
    mutable std::mutex mutex;
    double interval = kDefaultInterval;
    dispatch::TimerSourcePtr source;
};

MotionManager::MotionManager() : MotionManager(motionBackend()) {}

MotionManager::MotionManager(std::shared_ptr<MotionBackend> backend) : state_(std::make_shared<State>()) {
    // Null falls back to the installed backend, so the other methods can use the pointer
    // unchecked.
    state_->backend = backend ? std::move(backend) : motionBackend();
}

MotionManager::~MotionManager() {
    stopDeviceMotionUpdates();
}

bool MotionManager::isDeviceMotionAvailable() const {
    return state_->backend->isDeviceMotionAvailable();
}

void MotionManager::setDeviceMotionUpdateInterval(double seconds) {
    std::lock_guard lock(state_->mutex);
    // Asking for 0.001 gives 0.01. The value is read at the next start; a running timer keeps its
    // interval.
    state_->interval = std::max(seconds, kMinimumInterval);
}

double MotionManager::deviceMotionUpdateInterval() const {
    std::lock_guard lock(state_->mutex);
    return state_->interval;
}

void MotionManager::startDeviceMotionUpdates(dispatch::QueuePtr queue, Handler handler) {
    if (!queue || !isDeviceMotionAvailable()) return;
    auto source = dispatch::makeTimerSource(queue);
    // State owns the source and the source owns this handler, so a shared pointer here would keep
    // State alive in a cycle.
    std::weak_ptr<State> weak = state_;
    source->setEventHandler([weak, handler = std::move(handler)] {
        auto state = weak.lock();
        if (!state) return;
        std::optional<DeviceMotion> sample;
        std::optional<MotionError> error;
        if (auto gravity = state->backend->currentGravity()) {
            const auto t = dispatch::now().time_since_epoch();
            sample = DeviceMotion{*gravity, std::chrono::duration<double>(t).count()};
        } else {
            error = MotionError{"no motion sample"};
        }
        if (handler) handler(sample, error);
    });

    dispatch::TimerSourcePtr previous;
    {
        std::lock_guard lock(state_->mutex);
        const auto interval = dispatch::seconds(state_->interval);
        // The first sample comes one full interval after the start, not at once.
        source->schedule(interval, interval);
        previous = std::exchange(state_->source, source);
    }
    // On a restart the backend already counts this manager, so beginUpdates is called only when no
    // source was there. This matches the single endUpdates in stopDeviceMotionUpdates.
    if (previous)
        previous->cancel();
    else
        state_->backend->beginUpdates();
    source->resume();
}

void MotionManager::stopDeviceMotionUpdates() {
    dispatch::TimerSourcePtr source;
    {
        std::lock_guard lock(state_->mutex);
        // Taking the source out under the lock means that of two stops at once only one gets it,
        // so endUpdates is not called twice. Stopping when inactive, as the destructor may do,
        // returns below without touching the backend.
        source = std::exchange(state_->source, nullptr);
    }
    if (!source) return;
    source->cancel();
    state_->backend->endUpdates();
}

bool MotionManager::isDeviceMotionActive() const {
    std::lock_guard lock(state_->mutex);
    return state_->source != nullptr;
}

} // namespace sensors
