/*
 * Connects one provider to one delegate. Provider and authorisation events may arrive on any
 * thread; each is posted to the main queue with a weak reference to State, and there State decides
 * whether the delegate hears of it. State therefore needs no lock, but the manager's members must
 * be called on the main queue. One-shot requests and continuous updates share the same provider
 * events and are told apart only by the count of pending requests.
 */
#include "platform/sensors/LocationManager.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Cancellable.h"
#include "platform/sensors/LocationServices.h"

#include <cmath>
#include <numbers>
#include <optional>

namespace sensors {

// Haversine formula. One degree of latitude along a meridian gives about 111195 m. Rounding can
// push the root slightly above 1 for opposite points, where asin would return NaN, hence the min.
double distanceBetween(const Coordinate& a, const Coordinate& b) {
    constexpr double earthRadius = 6371008.8; // mean radius, metres
    const double toRad = std::numbers::pi / 180.0;
    const double dLat = (b.latitude - a.latitude) * toRad;
    const double dLon = (b.longitude - a.longitude) * toRad;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(a.latitude * toRad) *
                                                                   std::cos(b.latitude * toRad) *
                                                                   std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * earthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

// Everything here is touched on the main queue only: the manager's members
// are called there and every provider event is moved there before it is read.
struct LocationManager::State {
    // Set once by the constructor. Queued events reach it only through a State that is still
    // alive, and the manager holds the lasting reference to that.
    LocationManager* owner = nullptr;
    LocationManagerDelegate* delegate = nullptr;
    std::unique_ptr<LocationProvider> provider;
    foundation::Cancellable authorizationToken;
    double desiredAccuracy = kLocationAccuracyBest;
    double distanceFilter = kDistanceFilterNone;
    bool isUpdatingLocation = false;
    // One-shot requests not yet answered. Each location event or failure takes one off, never
    // going below zero.
    int pendingRequests = 0;
    // Where the distance filter measures from: the last position passed on, not the last one
    // received. Empty until the first report after a start.
    std::optional<Coordinate> lastReported;

    // Without authorisation no position reaches the client, whatever the
    // source still reports.
    static bool authorized() { return isAuthorized(LocationServices::shared().authorizationStatus()); }

    // While a request is pending, the next event counts as its answer, is reported even when
    // continuous updates are off, and skips the distance filter.
    void didUpdateLocations(std::vector<Location> locations) {
        const bool answersRequest = pendingRequests > 0;
        if (answersRequest) --pendingRequests;
        if (!authorized()) return;
        if (!answersRequest) {
            if (!isUpdatingLocation) return; // an answer nobody asks for any more
            // With a filter of 50, a fix 30 m from the last report is dropped and lastReported
            // stays put, so slow movement adds up until it reaches 50 m. kDistanceFilterNone is
            // negative and fails the first test, so everything passes.
            if (distanceFilter > 0 && lastReported && !locations.empty() &&
                distanceBetween(*lastReported, locations.back().coordinate) < distanceFilter)
                return;
        }
        if (!locations.empty()) lastReported = locations.back().coordinate;
        if (delegate) delegate->locationManagerDidUpdateLocations(*owner, locations);
    }
    // Needs no authorisation check, since an error holds no position. It is passed on even when no
    // request is pending, as continuous updates can fail too.
    void didFail(const LocationError& error) {
        if (pendingRequests > 0) --pendingRequests;
        if (delegate) delegate->locationManagerDidFailWithError(*owner, error);
    }
};

namespace {

// Moves a provider or authorisation event onto the main queue; it is dropped
// there when the manager is gone by then.
template <class F> void onMain(const std::weak_ptr<LocationManager::State>& weak, F f) {
    dispatch::mainQueue()->async([weak, f = std::move(f)]() mutable {
        // The locked pointer keeps State alive until f returns, even if the delegate destroys the
        // manager during the callback.
        if (auto state = weak.lock()) f(*state);
    });
}

} // namespace

LocationManager::LocationManager() : state_(std::make_shared<State>()) {
    state_->owner = this;
    // State owns the provider and the subscription, which hold these callbacks. A shared pointer
    // in them would form a cycle and State would never be freed.
    std::weak_ptr<State> weak = state_;
    LocationProvider::Events events;
    events.locations = [weak](std::vector<Location> locations) {
        onMain(weak, [locations = std::move(locations)](State& s) mutable {
            s.didUpdateLocations(std::move(locations));
        });
    };
    events.heading = [weak](Heading heading) {
        onMain(weak, [heading](State& s) {
            if (s.delegate && State::authorized())
                s.delegate->locationManagerDidUpdateHeading(*s.owner, heading);
        });
    };
    events.failure = [weak](LocationError error) {
        onMain(weak, [error = std::move(error)](State& s) { s.didFail(error); });
    };
    state_->provider = LocationServices::shared().makeProvider(std::move(events));
    // Hands the provider the starting values, so that both sides agree before the first setter
    // call.
    state_->provider->setDesiredAccuracy(state_->desiredAccuracy);
    state_->provider->setDistanceFilter(state_->distanceFilter);
    state_->authorizationToken =
        LocationServices::shared().observeAuthorization([weak](AuthorizationStatus status) {
            onMain(weak, [status](State& s) {
                if (s.delegate) s.delegate->locationManagerDidChangeAuthorization(*s.owner, status);
            });
        });
}

// Ends the subscription first, then stops and releases the provider while State still exists.
// Events already queued find their weak pointer expired once state_ is gone, and do nothing.
LocationManager::~LocationManager() {
    state_->authorizationToken.cancel();
    if (state_->isUpdatingLocation) state_->provider->stopUpdatingLocation();
    state_->provider.reset();
}

bool LocationManager::locationServicesEnabled() {
    return true;
}

void LocationManager::setDelegate(LocationManagerDelegate* delegate) {
    state_->delegate = delegate;
}
LocationManagerDelegate* LocationManager::delegate() const {
    return state_->delegate;
}

AuthorizationStatus LocationManager::authorizationStatus() const {
    return LocationServices::shared().authorizationStatus();
}

void LocationManager::requestWhenInUseAuthorization() {
    LocationServices::shared().requestWhenInUseAuthorization();
}

double LocationManager::desiredAccuracy() const {
    return state_->desiredAccuracy;
}

void LocationManager::setDesiredAccuracy(double metres) {
    state_->desiredAccuracy = metres;
    state_->provider->setDesiredAccuracy(metres);
}

double LocationManager::distanceFilter() const {
    return state_->distanceFilter;
}

void LocationManager::setDistanceFilter(double metres) {
    state_->distanceFilter = metres;
    state_->provider->setDistanceFilter(metres);
}

void LocationManager::requestLocation() {
    // Counted before the authorisation check, because the refusal also goes through didFail, which
    // takes the request off again.
    ++state_->pendingRequests;
    if (!isAuthorized(authorizationStatus())) {
        // Posted rather than called directly, so the delegate is never entered from inside
        // requestLocation.
        onMain(state_, [](State& s) {
            s.didFail({LocationErrorCode::denied, "location use is not authorised"});
        });
        return;
    }
    state_->provider->requestLocation();
}

void LocationManager::startUpdatingLocation() {
    if (state_->isUpdatingLocation) return;
    state_->isUpdatingLocation = true;
    // Forgets the earlier position, so the first fix after a start is reported whatever the
    // filter.
    state_->lastReported.reset();
    state_->provider->startUpdatingLocation();
}

void LocationManager::stopUpdatingLocation() {
    if (!state_->isUpdatingLocation) return;
    // A fix already on its way to the main queue is then dropped by didUpdateLocations, unless a
    // one-shot request is waiting for it.
    state_->isUpdatingLocation = false;
    state_->provider->stopUpdatingLocation();
}

bool LocationManager::headingAvailable() const {
    return state_->provider->isHeadingAvailable();
}

void LocationManager::startUpdatingHeading() {
    state_->provider->startUpdatingHeading();
}

void LocationManager::stopUpdatingHeading() {
    state_->provider->stopUpdatingHeading();
}

} // namespace sensors
