#pragma once
// Asks for location authorisation, requests a position when started and every
// 20 s after, follows the compass heading, and publishes the last position
// and heading for the photos' metadata.
//
// Main queue only: start and stop are called there, the manager delivers its
// callbacks there and the refresh timer fires there.
//
// Stopping clears both published values: stopping is what turning location
// tagging off does, and a photo taken after that must not carry a position
// the user no longer allows. A heading whose true heading is not determined
// (negative) is not published, since photos record the true heading.

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Published.h"
#include "platform/sensors/Heading.h"
#include "platform/sensors/Location.h"
#include "platform/sensors/LocationManager.h"
#include "platform/sensors/LocationManagerDelegate.h"

#include <memory>
#include <optional>
#include <vector>

class LocationController : public sensors::LocationManagerDelegate {
public:
    static constexpr double kRefreshInterval = 20.0;

    LocationController();
    ~LocationController() override;
    LocationController(const LocationController&) = delete;
    LocationController& operator=(const LocationController&) = delete;

    foundation::Published<std::optional<sensors::Location>> location;
    foundation::Published<std::optional<sensors::Heading>> heading;

    /// Makes the manager on first use (asking for authorisation while it is
    /// not determined) and, when authorised, requests a position, starts the
    /// heading and (re)starts the refresh timer.
    void startLocationUpdates();
    /// Stops the refresh timer and the heading, releases the manager and
    /// clears both published values; nothing when there is no manager and
    /// nothing is published.
    void stopLocationUpdates();

    bool hasLocationManager() const { return coreLocation_ != nullptr; }
    bool isRefreshTimerRunning() const { return timer_ && timer_->isValid(); }

    void locationManagerDidUpdateLocations(sensors::LocationManager& manager,
                                           const std::vector<sensors::Location>& locations) override;
    void locationManagerDidUpdateHeading(sensors::LocationManager& manager,
                                         const sensors::Heading& heading) override;
    void locationManagerDidFailWithError(sensors::LocationManager& manager,
                                         const sensors::LocationError& error) override;
    void locationManagerDidChangeAuthorization(sensors::LocationManager& manager,
                                               sensors::AuthorizationStatus status) override;

private:
    bool isAuthorized() const;
    void startRefreshTimer();
    void clearPublishedValues();

    dispatch::TimerPtr timer_;
    std::unique_ptr<sensors::LocationManager> coreLocation_;
};
