/*
 * Replaces one device's change subscriptions with another's. setDevice() only stores the pointer,
 * so the earlier subscriptions keep delivering until observe() runs after it. The mutex guards the
 * pointer and the subscription set, while the sinks write to the published values without it.
 */
#include "core/CaptureDeviceObserver.h"

capture::CaptureDevicePtr CaptureDeviceObserver::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

void CaptureDeviceObserver::setDevice(capture::CaptureDevicePtr device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

void CaptureDeviceObserver::observe() {
    foundation::CancellableSet old;
    capture::CaptureDevicePtr device;
    {
        std::lock_guard lock(mutex_);
        old.swap(connections_);
        device = device_;
    }
    // Cancelled outside the lock: a delivery in flight may be waiting on it.
    old.clear();
    if (!device) return;

    // Filled in a local set with the mutex free, so a change delivered during subscribing can call
    // device() without deadlocking on the non-recursive mutex.
    foundation::CancellableSet fresh;
    fresh.push_back(device->iso.sinkChanges([this](const float& v) { iso.set(v); }));
    fresh.push_back(
        device->exposureDuration.sinkChanges([this](const media::MediaTime& v) { exposureDuration.set(v); }));
    fresh.push_back(
        device->exposureTargetBias.sinkChanges([this](const float& v) { exposureTargetBias.set(v); }));
    fresh.push_back(
        device->exposureTargetOffset.sinkChanges([this](const float& v) { exposureTargetOffset.set(v); }));
    fresh.push_back(device->lensPosition.sinkChanges([this](const float& v) { lensPosition.set(v); }));
    fresh.push_back(device->deviceWhiteBalanceGains.sinkChanges(
        [this](const capture::WhiteBalanceGains& v) { whiteBalanceGains.set(v); }));

    std::lock_guard lock(mutex_);
    // Another observe() may have run meanwhile; the latest device wins.
    if (device_ == device) connections_ = std::move(fresh);
}
