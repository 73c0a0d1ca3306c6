/*
 * Carries position and heading from the location manager into two published values. Starting
 * creates the manager and, once authorised, requests a position and runs a repeating timer for
 * further ones; the manager's callbacks then fill or clear the values. Stopping drops the manager,
 * after which isAuthorized is false and late updates are ignored.
 */
#include "core/LocationController.h"

#include "platform/sensors/LocationAccuracy.h"

LocationController::LocationController() = default;

// The timer's callback and the manager both hold a plain pointer to this object, so both are cut
// off before the members go.
LocationController::~LocationController() {
    if (timer_) timer_->invalidate();
    if (coreLocation_) coreLocation_->setDelegate(nullptr);
}

// Also false without a manager, so callers need no null check of their own.
bool LocationController::isAuthorized() const {
    return coreLocation_ && sensors::isAuthorized(coreLocation_->authorizationStatus());
}

void LocationController::startLocationUpdates() {
    if (!coreLocation_) {
        coreLocation_ = std::make_unique<sensors::LocationManager>();
        // While the user has not answered, the check further down fails and nothing is requested;
        // locationManagerDidChangeAuthorization picks up from there.
        if (coreLocation_->authorizationStatus() == sensors::AuthorizationStatus::notDetermined)
            coreLocation_->requestWhenInUseAuthorization();
        coreLocation_->setDelegate(this);
        coreLocation_->setDesiredAccuracy(sensors::kLocationAccuracyHundredMeters);
    }
    if (isAuthorized()) {
        coreLocation_->requestLocation();
        coreLocation_->startUpdatingHeading();
        startRefreshTimer();
    }
}

void LocationController::stopLocationUpdates() {
    if (coreLocation_) {
        if (timer_) timer_->invalidate();
        coreLocation_->stopUpdatingHeading();
        // Detached before release, so that the manager cannot call back while it is being
        // destroyed.
        coreLocation_->setDelegate(nullptr);
        coreLocation_.reset();
    }
    // Outside the block, so leftover values go even when no manager exists.
    clearPublishedValues();
}

void LocationController::startRefreshTimer() {
    // At most one refresh timer: a second start replaces it rather than
    // doubling the request rate.
    if (timer_) timer_->invalidate();
    timer_ = dispatch::Timer::scheduled(dispatch::seconds(kRefreshInterval), true, [this](dispatch::Timer&) {
        if (coreLocation_) coreLocation_->requestLocation();
    });
}

void LocationController::clearPublishedValues() {
    if (location.value()) location = std::optional<sensors::Location>();
    if (heading.value()) heading = std::optional<sensors::Heading>();
}

void LocationController::locationManagerDidUpdateLocations(sensors::LocationManager&,
                                                           const std::vector<sensors::Location>& locations) {
    if (!isAuthorized()) return;
    // The last entry wins: of three positions the third is published, and an empty list publishes
    // none.
    location = locations.empty() ? std::optional<sensors::Location>() : std::optional(locations.back());
}

void LocationController::locationManagerDidUpdateHeading(sensors::LocationManager&,
                                                         const sensors::Heading& newHeading) {
    if (!isAuthorized()) return;
    // An undetermined heading ends the last one: a photo must not carry a
    // direction the device no longer knows.
    if (newHeading.trueHeading < 0) {
        if (heading.value()) heading = std::optional<sensors::Heading>();
        return;
    }
    heading = std::optional(newHeading);
}

// Any error clears both values, so a photo carries no position from before the failure.
void LocationController::locationManagerDidFailWithError(sensors::LocationManager&,
                                                         const sensors::LocationError&) {
    location = std::optional<sensors::Location>();
    heading = std::optional<sensors::Heading>();
}

void LocationController::locationManagerDidChangeAuthorization(sensors::LocationManager&,
                                                               sensors::AuthorizationStatus status) {
    if (!sensors::isAuthorized(status)) {
        location = std::optional<sensors::Location>();
        heading = std::optional<sensors::Heading>();
        return;
    }
    // The status comes as an argument, so the manager itself still has to be checked before use.
    if (!coreLocation_) return;
    coreLocation_->requestLocation();
    startRefreshTimer();
}
