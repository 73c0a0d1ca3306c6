/*
 * Holds the process-wide authorisation status, its observers and the factory for position sources.
 * One mutex guards all of it, but observers and factories are called with the mutex released, so
 * they may call back in. A request only marks itself pending and queues its answer; the answer
 * then goes through the same change step as a status set directly.
 */
#include "platform/sensors/LocationServices.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/sensors/FixedLocationProvider.h"

#include <cstdint>
#include <map>
#include <vector>

namespace sensors {

struct LocationServices::Impl {
    mutable std::mutex mutex;
    AuthorizationStatus status = AuthorizationStatus::notDetermined;
    AuthorizationStatus outcome = AuthorizationStatus::authorizedWhenInUse;
    int requestCount = 0;
    bool requestPending = false;
    LocationProviderFactory factory;
    // Handlers are shared so that a notification under way can keep one alive after its
    // subscription is erased.
    std::map<std::uint64_t, std::shared_ptr<std::function<void(AuthorizationStatus)>>> observers;
    std::uint64_t nextId = 0;

    // Call with the lock held. It comes back released when the status changed and still held when
    // it did not, so callers must not touch guarded fields afterwards. Handlers run on a snapshot,
    // so one cancelled after the snapshot was taken may still be called for this change.
    void change(std::unique_lock<std::mutex>& lock, AuthorizationStatus newStatus) {
        if (status == newStatus) return;
        status = newStatus;
        std::vector<std::shared_ptr<std::function<void(AuthorizationStatus)>>> handlers;
        for (auto& [id, h] : observers)
            handlers.push_back(h);
        lock.unlock();
        for (auto& h : handlers)
            (*h)(newStatus);
    }
};

LocationServices& LocationServices::shared() {
    static LocationServices instance;
    return instance;
}

LocationServices::LocationServices() : impl_(std::make_shared<Impl>()) {}

AuthorizationStatus LocationServices::authorizationStatus() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}

void LocationServices::requestWhenInUseAuthorization() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->status != AuthorizationStatus::notDetermined || impl_->requestPending) return;
        impl_->requestPending = true;
        ++impl_->requestCount;
    }
    // The user answers a prompt later, never inside the call that asked.
    std::weak_ptr<Impl> weak = impl_;
    // The outcome is read when this runs, not when the request was made, so one chosen in between
    // still counts.
    dispatch::mainQueue()->async([weak] {
        auto impl = weak.lock();
        if (!impl) return;
        std::unique_lock lock(impl->mutex);
        if (!impl->requestPending) return; // reset in between
        impl->requestPending = false;
        // A status set directly while the request waited is kept. With an outcome of
        // notDetermined, change finds nothing new and tells nobody.
        if (impl->status == AuthorizationStatus::notDetermined) impl->change(lock, impl->outcome);
    });
}

void LocationServices::setAuthorizationStatus(AuthorizationStatus status) {
    std::unique_lock lock(impl_->mutex);
    impl_->change(lock, status);
}

void LocationServices::setAuthorizationRequestOutcome(AuthorizationStatus outcome) {
    std::lock_guard lock(impl_->mutex);
    impl_->outcome = outcome;
}

int LocationServices::authorizationRequestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requestCount;
}

foundation::Cancellable
LocationServices::observeAuthorization(std::function<void(AuthorizationStatus)> handler) {
    std::lock_guard lock(impl_->mutex);
    // Ids are never reused, not even after reset, so an old token cannot erase a newer
    // subscription.
    const auto id = impl_->nextId++;
    impl_->observers.emplace(id,
                             std::make_shared<std::function<void(AuthorizationStatus)>>(std::move(handler)));
    std::weak_ptr<Impl> weak = impl_;
    // Holds the state weakly, so cancelling a token after the state is gone does nothing.
    return foundation::Cancellable([weak, id] {
        if (auto impl = weak.lock()) {
            std::lock_guard lock(impl->mutex);
            impl->observers.erase(id);
        }
    });
}

void LocationServices::setProviderFactory(LocationProviderFactory factory) {
    std::lock_guard lock(impl_->mutex);
    impl_->factory = std::move(factory);
}

std::unique_ptr<LocationProvider> LocationServices::makeProvider(LocationProvider::Events events) const {
    LocationProviderFactory factory;
    {
        std::lock_guard lock(impl_->mutex);
        factory = impl_->factory;
    }
    std::unique_ptr<LocationProvider> provider;
    // Passes a copy of the events, so they are still intact for the fallback below when the
    // factory returns null.
    if (factory) provider = factory(events);
    // The installed source may be gone (a service that stopped): fall back to
    // the position given by hand, which is "none" without one.
    if (!provider) provider = fixedLocationProviderFactory()(std::move(events));
    return provider;
}

// Observers are not told of this status change. Clearing requestPending makes an answer still in
// the queue do nothing.
void LocationServices::reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->status = AuthorizationStatus::notDetermined;
    impl_->outcome = AuthorizationStatus::authorizedWhenInUse;
    impl_->requestCount = 0;
    impl_->requestPending = false;
    impl_->factory = nullptr;
}

} // namespace sensors
