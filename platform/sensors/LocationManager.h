#pragma once
// Positions and headings for one client. Used on the main queue: create it,
// set its delegate, configure it and start requests there; the delegate's
// callbacks arrive there as well, and none arrives after the manager is
// destroyed.
//
// The delegate is held weakly as a raw pointer: the owner clears it (or
// destroys the manager) before the delegate goes away.

#include "platform/sensors/AuthorizationStatus.h"
#include "platform/sensors/LocationAccuracy.h"
#include "platform/sensors/LocationManagerDelegate.h"

#include <memory>

namespace sensors {

class LocationManager {
public:
    LocationManager();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    static bool locationServicesEnabled();

    void setDelegate(LocationManagerDelegate* delegate);
    LocationManagerDelegate* delegate() const;

    AuthorizationStatus authorizationStatus() const;
    void requestWhenInUseAuthorization();

    double desiredAccuracy() const;
    void setDesiredAccuracy(double metres);
    /// Continuous updates report a new location only once it is this far
    /// (metres) from the last one reported; kDistanceFilterNone reports all.
    double distanceFilter() const;
    void setDistanceFilter(double metres);

    /// One fix, reported once to the delegate (locations or failure).
    void requestLocation();
    void startUpdatingLocation();
    void stopUpdatingLocation();

    bool headingAvailable() const;
    void startUpdatingHeading();
    void stopUpdatingHeading();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace sensors
