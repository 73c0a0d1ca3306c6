#pragma once
// A position given by hand: "latitude,longitude[,altitude[,heading]]" in
// decimal degrees and metres, the heading in degrees from true north. It is
// read from the environment variable VANTORELLE_LOCATION, else from the user
// default "fixedLocation"; a text that is not such a position is ignored with
// one line on stderr that does not repeat it.
//
// Without a position every request fails (locationUnknown) and there is no
// heading: the machine has no position source.

#include "platform/sensors/LocationProvider.h"

#include <optional>
#include <string>

namespace sensors {

struct FixedPosition {
    Coordinate coordinate;
    std::optional<double> altitude;
    std::optional<double> heading;
};

/// The position in `text`, or nothing when it is not one (latitude outside
/// -90 ... 90, longitude outside -180 ... 180, heading outside 0 ... 360, a
/// value that is not a finite decimal number, too few or too many fields).
std::optional<FixedPosition> parseFixedPosition(const std::string& text);

/// The configured position (environment first, then the user default).
std::optional<FixedPosition> configuredFixedPosition();

class FixedLocationProvider : public LocationProvider {
public:
    /// No position: every request fails.
    FixedLocationProvider(Events events, std::optional<FixedPosition> position);

    bool isHeadingAvailable() const override;
    void requestLocation() override;
    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;
    void startUpdatingHeading() override;
    void stopUpdatingHeading() override;

private:
    void deliverLocation();

    Events events_;
    std::optional<FixedPosition> position_;
};

/// The default factory: a FixedLocationProvider over configuredFixedPosition(),
/// read when each provider is made.
LocationProviderFactory fixedLocationProviderFactory();

} // namespace sensors
