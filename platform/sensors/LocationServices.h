#pragma once
// Process-wide location state: the authorisation the user gave and the
// position source that new location managers use.
//
// This desktop has no system permission prompt: turning location tagging on
// in the settings is the user's consent, so a when-in-use request resolves to
// authorisedWhenInUse (or to whatever setAuthorizationRequestOutcome chose),
// reported to the managers asynchronously on the main queue as a change would
// be. The status lasts for the process, as the platform's does.
//
// The default source is a position given by hand (FixedLocationProvider.h):
// from the environment variable VANTORELLE_LOCATION, else from the user
// default "fixedLocation"; without either there is none and every request
// fails. The program may install another factory (a positioning service).
//
// Thread-safe.

#include "platform/foundation/Cancellable.h"
#include "platform/sensors/AuthorizationStatus.h"
#include "platform/sensors/LocationProvider.h"

#include <functional>
#include <memory>
#include <mutex>

namespace sensors {

class LocationServices {
public:
    static LocationServices& shared();

    AuthorizationStatus authorizationStatus() const;
    /// While not determined: the status becomes the request outcome a moment
    /// later, on the main queue, and the observers are told. Otherwise, or
    /// while a request waits for its answer, nothing (the platform asks once).
    void requestWhenInUseAuthorization();
    /// Sets the status and tells the observers when it changed.
    void setAuthorizationStatus(AuthorizationStatus status);
    /// What a request turns into; notDetermined leaves the request unanswered.
    void setAuthorizationRequestOutcome(AuthorizationStatus outcome);
    /// Number of requests made since the last reset (a prompt shown).
    int authorizationRequestCount() const;

    /// The handler is called on the calling thread of the change, for every
    /// change after the subscription (not with the current status).
    [[nodiscard]] foundation::Cancellable
    observeAuthorization(std::function<void(AuthorizationStatus)> handler);

    /// Null restores the default source.
    void setProviderFactory(LocationProviderFactory factory);
    std::unique_ptr<LocationProvider> makeProvider(LocationProvider::Events events) const;

    /// Back to the start state: not determined, requests granted, default
    /// source, no requests counted. Observers stay subscribed.
    void reset();

    struct Impl;

private:
    LocationServices();
    std::shared_ptr<Impl> impl_;
};

} // namespace sensors
