#pragma once
// A source of positions and headings behind one LocationManager. The manager
// makes its provider from the factory installed in LocationServices and is
// the only caller of its members (on the main queue). A provider reports
// through the Events it was made with, from any thread; the manager moves
// every event to the main queue and drops the ones that arrive after it was
// released.

#include "platform/sensors/Heading.h"
#include "platform/sensors/Location.h"
#include "platform/sensors/LocationError.h"

#include <functional>
#include <memory>
#include <vector>

namespace sensors {

class LocationProvider {
public:
    struct Events {
        std::function<void(std::vector<Location>)> locations;
        std::function<void(Heading)> heading;
        std::function<void(LocationError)> failure;
    };

    virtual ~LocationProvider() = default;

    /// Whether a compass is there to follow.
    virtual bool isHeadingAvailable() const = 0;
    virtual void setDesiredAccuracy(double metres) {}
    virtual void setDistanceFilter(double metres) {}
    /// One fix, reported once as a location list or as a failure.
    virtual void requestLocation() = 0;
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    virtual void startUpdatingHeading() = 0;
    virtual void stopUpdatingHeading() = 0;
};

using LocationProviderFactory = std::function<std::unique_ptr<LocationProvider>(LocationProvider::Events)>;

} // namespace sensors
