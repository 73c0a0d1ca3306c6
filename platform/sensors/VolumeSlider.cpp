/*
 * Mirrors the system volume into a slider. An observer, called on whichever thread changed the
 * volume, posts to the main queue, where settle stores the value and runs the actions. The
 * slider's own changes carry its state's address as origin and are skipped. Callbacks hold the
 * state weakly, so those arriving after the slider is destroyed do nothing.
 */
#include "platform/sensors/VolumeSlider.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/sensors/VolumeControl.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace sensors {

struct VolumeSlider::State {
    // Main queue.
    float value = 0;
    // The volume observer reads this on any thread, so the accessors take the mutex for it, unlike
    // the other main-queue fields.
    bool continuous = true;
    bool userInteractionEnabled = true;
    std::vector<std::function<void()>> actions;
    foundation::Cancellable observation;

    // Written by the volume observer on any thread.
    std::mutex mutex;
    bool deliveryPending = false;
    float latest = 0;

    void settle(float newValue) {
        value = newValue;
        // Copied: an action may add actions.
        auto toRun = actions;
        for (auto& action : toRun)
            if (action) action();
    }
};

VolumeSlider::VolumeSlider() : state_(std::make_shared<State>()) {
    state_->value = VolumeControl::shared().volume();
    std::weak_ptr<State> weak = state_;
    // Serves only as an identity to compare origins with and is never dereferenced.
    const void* self = state_.get();
    state_->observation = VolumeControl::shared().observe([weak, self](float volume, const void* origin) {
        if (origin == self) return;
        auto state = weak.lock();
        if (!state) return;
        bool queue = true;
        bool continuous;
        {
            std::lock_guard lock(state->mutex);
            continuous = state->continuous;
            state->latest = volume;
            if (!continuous) {
                // Only the first change of a burst queues a delivery. With 0.5, 0.6 and 0.7
                // arriving before the main queue runs, one delivery settles on 0.7.
                queue = !state->deliveryPending;
                state->deliveryPending = true;
            }
        }
        if (!queue) return;
        dispatch::mainQueue()->async([weak, volume, continuous] {
            auto state = weak.lock();
            if (!state) return;
            float settled = volume;
            if (!continuous) {
                std::lock_guard lock(state->mutex);
                // Cleared before the actions run, so that a volume change made by an action queues
                // a new delivery.
                state->deliveryPending = false;
                settled = state->latest;
            }
            state->settle(settled);
        });
    });
}

VolumeSlider::~VolumeSlider() {
    // A notification already under way may still reach the handler after this; its weak reference
    // covers that.
    state_->observation.cancel();
}

float VolumeSlider::value() const {
    return state_->value;
}

void VolumeSlider::setValue(float value, bool /*animated*/) {
    if (!(value >= 0.0f)) value = 0.0f;
    if (value > 1.0f) value = 1.0f;
    state_->value = value;
    {
        // A change still on its way from before is superseded by this one.
        std::lock_guard lock(state_->mutex);
        state_->latest = value;
    }
    VolumeControl::shared().setVolume(value, state_.get());
}

bool VolumeSlider::isContinuous() const {
    std::lock_guard lock(state_->mutex);
    return state_->continuous;
}

void VolumeSlider::setContinuous(bool continuous) {
    std::lock_guard lock(state_->mutex);
    state_->continuous = continuous;
}

bool VolumeSlider::isUserInteractionEnabled() const {
    return state_->userInteractionEnabled;
}
void VolumeSlider::setUserInteractionEnabled(bool enabled) {
    state_->userInteractionEnabled = enabled;
}

void VolumeSlider::addValueChangedAction(std::function<void()> action) {
    state_->actions.push_back(std::move(action));
}

} // namespace sensors
