/*
 * Follows location, heading, permission and error events from a simulated source through a manager
 * to its delegate. The fixture supplies the source and a manual scheduler, and a test makes a
 * request or delivers an event, then runs the scheduler before looking at what the delegate
 * recorded. Permission is held by a service that the managers share, so a change to it is reported
 * to each live manager. Tests that expect positions authorise first, because events are withheld
 * without permission.
 */
#include "SensorsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace sensors;
using sensors::test::makeHeading;
using sensors::test::makeLocation;
using sensors::test::RecordingDelegate;

class LocationManagerTest : public sensors::test::LocationFixture {
protected:
    // The delegate is declared before the manager and so outlives it, which matters because the
    // manager is given only its address.
    LocationManagerTest() { manager.setDelegate(&delegate); }

    RecordingDelegate delegate;
    LocationManager manager;
};

TEST_F(LocationManagerTest, EventsReachTheDelegateOnTheMainQueueOnly) {
    authorize();
    bool onMain = false;
    // Notes which queue the call arrives on, then passes it to the recording base so the positions
    // can be checked too.
    struct MainCheck : RecordingDelegate {
        bool* onMain;
        void locationManagerDidUpdateLocations(LocationManager& m, const std::vector<Location>& l) override {
            *onMain = dispatch::mainQueue()->isCurrent();
            RecordingDelegate::locationManagerDidUpdateLocations(m, l);
        }
    } check;
    check.onMain = &onMain;
    manager.setDelegate(&check);

    source->setAnswer(makeLocation(48.85, 2.35));
    manager.requestLocation();
    // Even an answer that the source has ready may not reach the delegate inside the request call.
    EXPECT_TRUE(check.locations.empty()) << "delivered before the main queue ran";
    scheduler->runUntilIdle();
    ASSERT_EQ(check.locations.size(), 1u);
    EXPECT_EQ(check.locations[0].back().coordinate, (Coordinate{48.85, 2.35}));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(source->locationRequestCount(), 1);
}

TEST_F(LocationManagerTest, RequestWithoutAuthorisationFailsWithoutAskingTheSource) {
    LocationServices::shared().setAuthorizationStatus(AuthorizationStatus::denied);
    // Lets the report of the new status go out first, so that only the request's own outcome is
    // still to come.
    scheduler->runUntilIdle();
    manager.requestLocation();
    scheduler->runUntilIdle();
    // The refusal comes from the manager: the source isn't troubled, and the delegate still hears
    // why.
    EXPECT_EQ(source->locationRequestCount(), 0);
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].code, LocationErrorCode::denied);
}

TEST_F(LocationManagerTest, PositionsAreWithheldWhileNotAuthorised) {
    // A source that keeps reporting after the user withdrew the permission.
    manager.startUpdatingLocation();
    manager.startUpdatingHeading();
    source->deliverLocations({makeLocation(1, 2)});
    source->deliverHeading(makeHeading(10));
    scheduler->runUntilIdle();
    EXPECT_TRUE(delegate.locations.empty());
    EXPECT_TRUE(delegate.headings.empty());

    // The counts of one below show that the earlier events were dropped, not held back until
    // permission came.
    authorize();
    source->deliverLocations({makeLocation(1, 2)});
    source->deliverHeading(makeHeading(10));
    scheduler->runUntilIdle();
    EXPECT_EQ(delegate.locations.size(), 1u);
    EXPECT_EQ(delegate.headings.size(), 1u);
}

// The list holds the status changes the delegate should see. It is empty for an outcome of not
// determined, since the status is then the same as before.
struct RequestOutcomeCase {
    AuthorizationStatus outcome;
    std::vector<AuthorizationStatus> reported;
};

class AuthorizationRequest : public sensors::test::LocationFixture,
                             public testing::WithParamInterface<RequestOutcomeCase> {};

TEST_P(AuthorizationRequest, IsAnsweredOnceAndReportedAsAChange) {
    RecordingDelegate delegate;
    LocationManager manager;
    manager.setDelegate(&delegate);
    LocationServices::shared().setAuthorizationRequestOutcome(GetParam().outcome);

    manager.requestWhenInUseAuthorization();
    EXPECT_TRUE(delegate.statuses.empty()) << "reported synchronously";
    scheduler->runUntilIdle();
    EXPECT_EQ(delegate.statuses, GetParam().reported);
    EXPECT_EQ(manager.authorizationStatus(), GetParam().outcome);

    // Counted after the first request, so the second can be judged by itself. A denied status
    // leaves the count unchanged; one still not determined raises it by one, because the user may
    // be asked again.
    const int requests = LocationServices::shared().authorizationRequestCount();
    manager.requestWhenInUseAuthorization();
    scheduler->runUntilIdle();
    const bool answered = GetParam().outcome != AuthorizationStatus::notDetermined;
    EXPECT_EQ(LocationServices::shared().authorizationRequestCount(), answered ? requests : requests + 1)
        << "an answered request is not asked again";
    EXPECT_EQ(delegate.statuses, GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, AuthorizationRequest,
                         testing::Values(RequestOutcomeCase{AuthorizationStatus::authorizedWhenInUse,
                                                            {AuthorizationStatus::authorizedWhenInUse}},
                                         RequestOutcomeCase{AuthorizationStatus::denied,
                                                            {AuthorizationStatus::denied}},
                                         RequestOutcomeCase{AuthorizationStatus::notDetermined, {}}));

TEST_F(LocationManagerTest, NothingArrivesAfterTheManagerIsGone) {
    authorize();
    RecordingDelegate other;
    {
        LocationManager shortLived;
        shortLived.setDelegate(&other);
        shortLived.startUpdatingLocation();
        // One provider for the fixture's manager and one for this manager: each has its own.
        EXPECT_EQ(source->liveProviderCount(), 2);
        // Both events are sent while the manager lives, but the scheduler runs only after it is
        // gone, so they are still on their way when it is destroyed.
        source->deliverLocations({makeLocation(1, 2)});
        LocationServices::shared().setAuthorizationStatus(AuthorizationStatus::denied);
    }
    EXPECT_EQ(source->liveProviderCount(), 1);
    scheduler->runUntilIdle();
    EXPECT_TRUE(other.locations.empty());
    EXPECT_TRUE(other.statuses.empty());
    // The fixture's manager is still there and reports both changes, so the silence above is due
    // to the other manager's end and not to lost events.
    EXPECT_EQ(delegate.statuses,
              (std::vector{AuthorizationStatus::authorizedWhenInUse, AuthorizationStatus::denied}));
}

TEST_F(LocationManagerTest, DistanceFilterDropsSmallMovesOfContinuousUpdates) {
    authorize();
    manager.setDistanceFilter(100);
    EXPECT_EQ(source->distanceFilter(), 100);
    manager.startUpdatingLocation();
    EXPECT_TRUE(source->isUpdatingLocation());

    // 0.0005 degrees of latitude is about 56 m; 0.001 about 111 m.
    for (double lat : {0.0, 0.0005, 0.001, 0.0011})
        source->deliverLocations({makeLocation(lat, 0)});
    scheduler->runUntilIdle();
    ASSERT_EQ(delegate.locations.size(), 2u);
    EXPECT_EQ(delegate.locations[1][0].coordinate.latitude, 0.001);

    // A one-off request is answered whatever the distance.
    source->setAnswer(makeLocation(0.0011, 0));
    // The answer is the same 11 m from the last delivery that was filtered out above, yet it
    // arrives, making three.
    manager.requestLocation();
    scheduler->runUntilIdle();
    EXPECT_EQ(delegate.locations.size(), 3u);

    manager.stopUpdatingLocation();
    EXPECT_FALSE(source->isUpdatingLocation());
    // Far beyond the filter's 100 m, so only the stop can be what holds it back.
    source->deliverLocations({makeLocation(10, 10)});
    scheduler->runUntilIdle();
    EXPECT_EQ(delegate.locations.size(), 3u) << "an update nobody asks for any more";
}

TEST_F(LocationManagerTest, SettingsAndHeadingReachTheSource) {
    authorize();
    manager.setDesiredAccuracy(kLocationAccuracyHundredMeters);
    // The accuracy constant is a plain number of metres and is passed to the source unchanged.
    EXPECT_EQ(source->desiredAccuracy(), 100);
    EXPECT_EQ(manager.desiredAccuracy(), 100);

    EXPECT_TRUE(manager.headingAvailable());
    manager.startUpdatingHeading();
    EXPECT_TRUE(source->isUpdatingHeading());
    // The two headings differ so that a mix-up of true and magnetic north would show.
    source->deliverHeading(makeHeading(271.5, 270));
    scheduler->runUntilIdle();
    ASSERT_EQ(delegate.headings.size(), 1u);
    EXPECT_EQ(delegate.headings[0].trueHeading, 271.5);
    EXPECT_EQ(delegate.headings[0].magneticHeading, 270);
    manager.stopUpdatingHeading();
    EXPECT_FALSE(source->isUpdatingHeading());
}

TEST_F(LocationManagerTest, FailuresReachTheDelegate) {
    authorize();
    // The request has no answer set, so it is still open when the source reports its failure.
    manager.requestLocation();
    source->fail({LocationErrorCode::network, "offline"});
    scheduler->runUntilIdle();
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].code, LocationErrorCode::network);
}

TEST(LocationDistance, GreatCircle) {
    // One degree along a great circle of the mean Earth radius, about 6371 km, is 111195 m; half
    // the way round is 180 times that, 20015114 m. The same point twice must give exactly zero,
    // with no rounding left over.
    EXPECT_NEAR(distanceBetween({0, 0}, {1, 0}), 111195.08, 0.5);
    EXPECT_NEAR(distanceBetween({0, 0}, {0, 180}), 20015114.4, 1.0);
    EXPECT_EQ(distanceBetween({48.85, 2.35}, {48.85, 2.35}), 0);
}

TEST(AuthorizationStatusRaw, MatchesThePlatformValues) {
    EXPECT_EQ(authorizationStatusFromRaw(0), AuthorizationStatus::notDetermined);
    EXPECT_EQ(authorizationStatusFromRaw(3), AuthorizationStatus::authorizedAlways);
    EXPECT_EQ(authorizationStatusFromRaw(4), AuthorizationStatus::authorizedWhenInUse);
    // Values outside 0 to 4 give no status, so a stored or foreign number can't turn into a
    // permission.
    EXPECT_FALSE(authorizationStatusFromRaw(5));
    EXPECT_FALSE(authorizationStatusFromRaw(-1));
    EXPECT_TRUE(isAuthorized(AuthorizationStatus::authorizedAlways));
    EXPECT_FALSE(isAuthorized(AuthorizationStatus::restricted));
}

} // namespace
