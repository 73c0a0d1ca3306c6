/*
 * Drives a LocationController through start, refresh, failure, withdrawn permission and stop, with
 * a simulated source and a scheduler moved by hand. A test pushes locations or headings into the
 * source, lets the queued work run, then compares the controller's published values and the
 * source's request counters with what it expects. Nothing pushed in is published until the
 * scheduler has run, so the deliveries are followed by runUntilIdle or advance. LocationServices
 * is one shared object, which is why the fixture resets it both before and after each test.
 */
#include "core/LocationController.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/sensors/LocationServices.h"
#include "platform/sensors/SimulatedLocation.h"

#include <gtest/gtest.h>

namespace {

using dispatch::seconds;
using sensors::AuthorizationStatus;
using sensors::LocationServices;

// The altitude is a fixed, recognisable -12, so a test can show that the whole record is passed on
// and not just the coordinate.
sensors::Location place(double latitude, double longitude) {
    sensors::Location l;
    l.coordinate = {latitude, longitude};
    l.altitude = -12;
    l.horizontalAccuracy = 65;
    return l;
}

// Only the true heading varies. The magnetic heading stays at 12, so a heading of -1 shows that
// the true value alone decides whether it is published.
sensors::Heading heading(double trueHeading) {
    sensors::Heading h;
    h.trueHeading = trueHeading;
    h.magneticHeading = 12;
    h.headingAccuracy = 5;
    return h;
}

class LocationControllerTest : public testing::Test {
protected:
    // The controller is a member and so exists before this body runs. The factory therefore comes
    // after its construction, but it must be in place before the first startLocationUpdates, which
    // already sends requests to the source.
    LocationControllerTest() {
        services.reset();
        services.setProviderFactory(source->factory());
        locationToken = controller.location.sink([this](const auto&) { ++locationPublications; });
        headingToken = controller.heading.sink([this](const auto&) { ++headingPublications; });
        // Zeroed after both sinks are attached, so that a value delivered by the act of
        // subscribing is not counted and tests can count from 0.
        locationPublications = headingPublications = 0;
    }
    ~LocationControllerTest() override { services.reset(); }

    // With the status granted and its notification run, a following start requests a location and
    // starts the heading at once, without the wait for an answer that the first test goes through.
    void authorize() {
        services.setAuthorizationStatus(AuthorizationStatus::authorizedWhenInUse);
        scheduler->runUntilIdle();
    }
    /// Running with a position and a heading published.
    void runWithValues() {
        authorize();
        controller.startLocationUpdates();
        source->deliverLocations({place(48.85, 2.35)});
        source->deliverHeading(heading(90));
        scheduler->runUntilIdle();
        // A failed ASSERT returns from this helper only; the calling test carries on after it.
        ASSERT_TRUE(controller.location.value());
        ASSERT_TRUE(controller.heading.value());
    }

    // Declared first, so it is installed before the controller is built and is removed only after
    // the controller and its subscriptions are gone.
    dispatch::ScopedManualScheduler scheduler;
    LocationServices& services = LocationServices::shared();
    std::shared_ptr<sensors::SimulatedLocation> source = sensors::SimulatedLocation::make();
    LocationController controller;
    foundation::Cancellable locationToken;
    foundation::Cancellable headingToken;
    int locationPublications = 0;
    int headingPublications = 0;
};

// The start asks for permission and does no more than set the accuracy; the answer comes through
// the scheduler. The grant then triggers the location request and the timer, but not the heading,
// which needs another start.
TEST_F(LocationControllerTest, FirstStartAsksAndWaitsForTheAnswer) {
    controller.startLocationUpdates();
    EXPECT_EQ(services.authorizationRequestCount(), 1);
    EXPECT_EQ(source->locationRequestCount(), 0);
    EXPECT_FALSE(source->isUpdatingHeading());
    EXPECT_FALSE(controller.isRefreshTimerRunning());
    EXPECT_EQ(source->desiredAccuracy(), sensors::kLocationAccuracyHundredMeters);

    scheduler->runUntilIdle(); // the grant arrives
    EXPECT_EQ(source->locationRequestCount(), 1);
    EXPECT_TRUE(controller.isRefreshTimerRunning());
    EXPECT_FALSE(source->isUpdatingHeading()) << "the heading waits for the next start";

    // Permission is settled by now, so this start reaches the heading and leaves the count of
    // permission requests at 1.
    controller.startLocationUpdates();
    EXPECT_TRUE(source->isUpdatingHeading());
    EXPECT_EQ(services.authorizationRequestCount(), 1);
}

TEST_F(LocationControllerTest, RefreshesEveryTwentySecondsWithOneTimer) {
    authorize();
    controller.startLocationUpdates();
    EXPECT_EQ(source->locationRequestCount(), 1);
    EXPECT_EQ(source->headingStartCount(), 1);

    // Just short of the period first, then exactly on it, so both a timer that is too early and
    // one that is too late would show.
    scheduler->advance(seconds(19.9));
    EXPECT_EQ(source->locationRequestCount(), 1);
    scheduler->advance(seconds(0.1));
    EXPECT_EQ(source->locationRequestCount(), 2);

    // A second start requests once more and replaces the timer.
    scheduler->advance(seconds(5));
    controller.startLocationUpdates();
    EXPECT_EQ(source->locationRequestCount(), 3);
    EXPECT_EQ(source->headingStartCount(), 2);
    // The second start came at 25 s. The first timer would have fired at 40 s, the moment reached
    // here; the new one fires at 45 s, after the next 5 seconds.
    scheduler->advance(seconds(15));
    EXPECT_EQ(source->locationRequestCount(), 3) << "the old timer is gone";
    scheduler->advance(seconds(5));
    EXPECT_EQ(source->locationRequestCount(), 4);
    // Two further periods end at 65 s and 85 s, which takes the count from 4 to 6.
    scheduler->advance(seconds(40));
    EXPECT_EQ(source->locationRequestCount(), 6);
}

// Three locations in one delivery make one publication, not three.
TEST_F(LocationControllerTest, PublishesTheLastLocationOfAList) {
    authorize();
    controller.startLocationUpdates();
    source->deliverLocations({place(1, 1), place(2, 2), place(3, 3)});
    scheduler->runUntilIdle();
    ASSERT_TRUE(controller.location.value());
    EXPECT_EQ(controller.location.value()->coordinate, (sensors::Coordinate{3, 3}));
    EXPECT_EQ(controller.location.value()->altitude, -12);
    EXPECT_EQ(locationPublications, 1);

    scheduler->advance(seconds(20)); // the refresh asks again
    // An empty list has no last location, so the value {3, 3} is cleared instead of being kept as
    // stale.
    source->deliverLocations({});
    scheduler->runUntilIdle();
    EXPECT_FALSE(controller.location.value());
}

// A negative true heading means none, while 0 is a valid direction. The first -1 changes nothing
// because the value is already empty. Then 0 is publication one, the next -1 clears it as
// publication two, and the last -1 finds it empty again.
TEST_F(LocationControllerTest, AHeadingThatBecomesUndeterminedIsNoLongerPublished) {
    authorize();
    controller.startLocationUpdates();
    source->deliverHeading(heading(-1));
    scheduler->runUntilIdle();
    EXPECT_EQ(headingPublications, 0);
    EXPECT_FALSE(controller.heading.value());

    source->deliverHeading(heading(0));
    scheduler->runUntilIdle();
    ASSERT_TRUE(controller.heading.value());
    EXPECT_EQ(controller.heading.value()->trueHeading, 0);
    source->deliverHeading(heading(-1));
    scheduler->runUntilIdle();
    EXPECT_FALSE(controller.heading.value()) << "the last valid heading is not kept";
    EXPECT_EQ(headingPublications, 2);
    source->deliverHeading(heading(-1));
    scheduler->runUntilIdle();
    EXPECT_EQ(headingPublications, 2) << "still none: nothing new to publish";
}

// One error empties the heading as well as the location, yet leaves the refresh timer running.
TEST_F(LocationControllerTest, AFailureClearsBothValues) {
    runWithValues();
    source->fail({sensors::LocationErrorCode::locationUnknown, "no fix"});
    scheduler->runUntilIdle();
    EXPECT_FALSE(controller.location.value());
    EXPECT_FALSE(controller.heading.value());
    // The next refresh asks again.
    const int requests = source->locationRequestCount();
    scheduler->advance(seconds(20));
    EXPECT_EQ(source->locationRequestCount(), requests + 1);
}

TEST_F(LocationControllerTest, WithdrawnAuthorisationClearsBothValues) {
    runWithValues();
    services.setAuthorizationStatus(AuthorizationStatus::denied);
    scheduler->runUntilIdle();
    EXPECT_FALSE(controller.location.value());
    EXPECT_FALSE(controller.heading.value());
    EXPECT_TRUE(controller.isRefreshTimerRunning()) << "until the next stop";

    // Nothing the source still sends is published.
    source->deliverLocations({place(5, 5)});
    // A whole period passes here, so the timer that is still running also fires, and the check
    // covers that refresh as well as the delivery.
    scheduler->advance(seconds(20));
    EXPECT_FALSE(controller.location.value());
}

// The refusal arrives through the scheduler during the advance. Since the timer starts only with a
// grant, 60 seconds, or three periods, bring no request.
TEST_F(LocationControllerTest, DeniedFromTheStartRequestsNothing) {
    services.setAuthorizationRequestOutcome(AuthorizationStatus::denied);
    controller.startLocationUpdates();
    scheduler->advance(seconds(60));
    EXPECT_EQ(source->locationRequestCount(), 0);
    EXPECT_FALSE(controller.isRefreshTimerRunning());
    EXPECT_FALSE(controller.location.value());
}

// Stopping drops the manager and with it the provider, so later deliveries find nobody to receive
// them. The permission is kept, which is why the start at the end requests a location immediately.
TEST_F(LocationControllerTest, TurningLocationOffStopsEverythingAndClearsTheValues) {
    runWithValues();
    controller.stopLocationUpdates();
    EXPECT_FALSE(controller.hasLocationManager());
    EXPECT_FALSE(controller.isRefreshTimerRunning());
    EXPECT_EQ(source->headingStopCount(), 1);
    EXPECT_EQ(source->liveProviderCount(), 0);
    EXPECT_FALSE(controller.location.value()) << "a later photo would carry a position the user turned off";
    EXPECT_FALSE(controller.heading.value());

    const int requests = source->locationRequestCount();
    source->deliverLocations({place(7, 7)});
    scheduler->advance(seconds(60));
    EXPECT_EQ(source->locationRequestCount(), requests);
    EXPECT_FALSE(controller.location.value());

    // On again: a new manager, and values come back as they arrive.
    controller.startLocationUpdates();
    EXPECT_TRUE(controller.hasLocationManager());
    EXPECT_EQ(source->locationRequestCount(), requests + 1);
    source->deliverLocations({place(8, 8)});
    scheduler->runUntilIdle();
    EXPECT_EQ(controller.location.value()->coordinate, (sensors::Coordinate{8, 8}));
}

// Both values are empty already, so clearing them again must not publish anything.
TEST_F(LocationControllerTest, StopWithoutAStartDoesNothing) {
    controller.stopLocationUpdates();
    controller.stopLocationUpdates();
    scheduler->runUntilIdle();
    EXPECT_EQ(locationPublications, 0);
    EXPECT_EQ(headingPublications, 0);
    EXPECT_EQ(source->liveProviderCount(), 0);
}

} // namespace
