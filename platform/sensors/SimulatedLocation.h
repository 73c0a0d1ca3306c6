#pragma once
// A position source driven by hand, for tests and demonstrations: install its
// factory in LocationServices, then feed positions, headings and failures to
// every provider it made, and read back what the managers asked for.
// Thread-safe.

#include "platform/sensors/LocationProvider.h"

#include <memory>
#include <optional>

namespace sensors {

class SimulatedLocation : public std::enable_shared_from_this<SimulatedLocation> {
public:
    static std::shared_ptr<SimulatedLocation> make();

    /// Providers bound to this source.
    LocationProviderFactory factory();

    /// When set, every request is answered at once with this location.
    void setAnswer(std::optional<Location> location);
    void setHeadingAvailable(bool available);

    void deliverLocations(const std::vector<Location>& locations);
    void deliverHeading(const Heading& heading);
    void fail(const LocationError& error);

    int locationRequestCount() const;
    int headingStartCount() const;
    int headingStopCount() const;
    bool isUpdatingHeading() const;
    bool isUpdatingLocation() const;
    double desiredAccuracy() const;
    double distanceFilter() const;
    /// Providers made and not yet destroyed.
    int liveProviderCount() const;

    struct Impl;

private:
    SimulatedLocation();
    std::shared_ptr<Impl> impl_;
};

} // namespace sensors
