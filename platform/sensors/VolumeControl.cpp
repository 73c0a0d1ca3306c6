/*
 * Holds the volume and its observers behind one mutex. Sets and key steps go through changeVolume,
 * which clamps and stores the new value under the lock, then calls the observers outside it, so a
 * handler may read or change the volume itself.
 */
#include "platform/sensors/VolumeControl.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace sensors {

using VolumeHandler = std::function<void(float, const void*)>;

struct VolumeControl::Impl {
    std::mutex mutex;
    float volume = kInitialVolume;
    bool available = true;
    // Shared, so that a handler cancelled during a notification stays alive until that round has
    // finished. Ids only grow, so observers are called in the order they registered.
    std::map<std::uint64_t, std::shared_ptr<VolumeHandler>> observers;
    std::uint64_t nextId = 0;
};

VolumeControl& VolumeControl::shared() {
    static VolumeControl instance;
    return instance;
}

// Lives for the process: volume views may still cancel their observation
// during static destruction.
VolumeControl::VolumeControl() : impl_(new Impl) {}

float VolumeControl::volume() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->volume;
}

namespace {
float clampVolume(float volume) {
    // Written as a negation because comparisons with not-a-number are false.
    if (!(volume >= 0.0f)) return 0.0f; // also not-a-number
    return std::min(volume, 1.0f);
}
} // namespace

// One locked read-modify-write, so that presses on two threads both count.
template <class F> static void changeVolume(VolumeControl::Impl& impl, F newVolume, const void* origin) {
    std::vector<std::shared_ptr<VolumeHandler>> handlers;
    float volume;
    {
        std::lock_guard lock(impl.mutex);
        volume = clampVolume(newVolume(impl.volume));
        // Eight steps up from 0.5 reach 1.0; a ninth is clamped to 1.0 again and notifies nobody.
        if (impl.volume == volume) return;
        impl.volume = volume;
        for (auto& [id, h] : impl.observers)
            handlers.push_back(h);
    }
    for (auto& h : handlers)
        (*h)(volume, origin);
}

void VolumeControl::setVolume(float volume, const void* origin) {
    changeVolume(
        *impl_, [volume](float) { return volume; }, origin);
}

void VolumeControl::stepUp() {
    changeVolume(
        *impl_, [](float v) { return v + kStep; }, nullptr);
}

void VolumeControl::stepDown() {
    changeVolume(
        *impl_, [](float v) { return v - kStep; }, nullptr);
}

bool VolumeControl::isAvailable() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->available;
}

void VolumeControl::setAvailable(bool available) {
    std::lock_guard lock(impl_->mutex);
    impl_->available = available;
}

foundation::Cancellable VolumeControl::observe(std::function<void(float, const void*)> handler) {
    std::lock_guard lock(impl_->mutex);
    const auto id = impl_->nextId++;
    impl_->observers.emplace(id, std::make_shared<VolumeHandler>(std::move(handler)));
    // Takes the state pointer, which is never freed, so cancelling does not depend on the
    // VolumeControl object.
    return foundation::Cancellable([impl = impl_, id] {
        std::lock_guard lock(impl->mutex);
        impl->observers.erase(id);
    });
}

void VolumeControl::reset() {
    // Goes through the normal path, so observers hear of it if the volume differs.
    setVolume(kInitialVolume);
    setAvailable(true);
}

} // namespace sensors
