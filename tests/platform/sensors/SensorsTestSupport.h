#pragma once
// Helpers of the sensor tests: a delegate that records what a location
// manager reports, a private configuration folder, and a location source
// fixture on the manual scheduler.

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sensors/LocationManager.h"
#include "platform/sensors/LocationServices.h"
#include "platform/sensors/SimulatedLocation.h"
#include "tests/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace sensors::test {

class RecordingDelegate : public LocationManagerDelegate {
public:
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>& l) override {
        locations.push_back(l);
    }
    void locationManagerDidUpdateHeading(LocationManager&, const Heading& h) override {
        headings.push_back(h);
    }
    void locationManagerDidFailWithError(LocationManager&, const LocationError& e) override {
        errors.push_back(e);
    }
    void locationManagerDidChangeAuthorization(LocationManager&, AuthorizationStatus s) override {
        statuses.push_back(s);
    }

    std::vector<std::vector<Location>> locations;
    std::vector<Heading> headings;
    std::vector<LocationError> errors;
    std::vector<AuthorizationStatus> statuses;
};

inline Location makeLocation(double latitude, double longitude) {
    Location l;
    l.coordinate = {latitude, longitude};
    l.horizontalAccuracy = 65;
    l.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    return l;
}

inline Heading makeHeading(double trueHeading, double magneticHeading = 0) {
    Heading h;
    h.trueHeading = trueHeading;
    h.magneticHeading = magneticHeading;
    h.headingAccuracy = 5;
    return h;
}

/// User defaults in a folder of the test's own.
class PrivateDefaults {
public:
    PrivateDefaults() { foundation::UserDefaults::setConfigDirectoryForTesting(dir_.path()); }
    ~PrivateDefaults() { foundation::UserDefaults::setConfigDirectoryForTesting({}); }

private:
    testfolders::ScopedFolder dir_{"vt-sensors"};
};

/// The desktop's sound library keeps a cache under $XDG_CACHE_HOME: from the
/// first call on, this process's is a folder of its own, not the user's.
inline void usePrivateCacheFolder() {
    static testfolders::ScopedFolder folder{"vt-sensors-cache"};
    ::setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
}

/// Manual scheduler, fresh authorisation state, a simulated source.
class LocationFixture : public testing::Test {
protected:
    LocationFixture() {
        LocationServices::shared().reset();
        LocationServices::shared().setProviderFactory(source->factory());
    }
    ~LocationFixture() override { LocationServices::shared().reset(); }

    void authorize() {
        LocationServices::shared().setAuthorizationStatus(AuthorizationStatus::authorizedWhenInUse);
    }

    dispatch::ScopedManualScheduler scheduler;
    std::shared_ptr<SimulatedLocation> source = SimulatedLocation::make();
};

} // namespace sensors::test
