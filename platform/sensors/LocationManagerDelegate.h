/*
 * Receives what a LocationManager reports. The handlers have empty bodies, so a client overrides
 * just those it needs.
 */
#pragma once
// Events of a LocationManager, delivered on the main queue.

#include "platform/sensors/AuthorizationStatus.h"
#include "platform/sensors/Heading.h"
#include "platform/sensors/Location.h"
#include "platform/sensors/LocationError.h"

#include <vector>

namespace sensors {

// Declared only, as references need no more; LocationManager.h includes this header.
class LocationManager;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    // The list can be empty if the provider sent an empty one, so check before taking the last
    // entry.
    virtual void locationManagerDidUpdateLocations(LocationManager& manager,
                                                   const std::vector<Location>& locations) {}
    virtual void locationManagerDidUpdateHeading(LocationManager& manager, const Heading& heading) {}
    virtual void locationManagerDidFailWithError(LocationManager& manager, const LocationError& error) {}
    virtual void locationManagerDidChangeAuthorization(LocationManager& manager, AuthorizationStatus status) {
    }
};

} // namespace sensors
