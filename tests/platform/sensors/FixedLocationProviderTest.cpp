/*
 * Checks a location source whose position is given as text, first the parser alone and then the
 * path from configuration to delegate. The text is latitude and longitude, optionally followed by
 * altitude and heading, and is taken from the environment or, failing that, from the user
 * defaults. The fixture selects the default source and clears the variable around each test, since
 * the environment is shared by the whole process. Requests are made first and the manual scheduler
 * is run afterwards, which is when the delegate's records are checked.
 */
#include "platform/sensors/FixedLocationProvider.h"

#include "SensorsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace sensors;
using sensors::test::RecordingDelegate;

// A refused text needs only its first two fields; an accepted one lists what it should give, with
// altitude and heading empty when the text leaves them out.
struct ParseCase {
    const char* text;
    bool valid;
    double latitude = 0;
    double longitude = 0;
    std::optional<double> altitude = std::nullopt;
    std::optional<double> heading = std::nullopt;
};

class FixedPositionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(FixedPositionParse, AcceptsOnlyWholePositionsInRange) {
    const auto& c = GetParam();
    auto position = parseFixedPosition(c.text);
    ASSERT_EQ(position.has_value(), c.valid) << c.text;
    // A refused text has no position to look into.
    if (!c.valid) return;
    // Compared exactly: the parser has to reach the same double as the compiler does for the same
    // decimal digits.
    EXPECT_EQ(position->coordinate, (Coordinate{c.latitude, c.longitude}));
    EXPECT_EQ(position->altitude, c.altitude);
    EXPECT_EQ(position->heading, c.heading);
}

// The limits themselves count as valid (90,-180), while 91 and 180.5 are out. A heading may be
// 359.5 but not 361 or -1, and an altitude may be negative. Spaces and a plus sign are accepted;
// an empty field, a fifth field, trailing letters, nan and a number too large for a double (1e999)
// each refuse the whole text.
INSTANTIATE_TEST_SUITE_P(Texts, FixedPositionParse,
                         testing::Values(ParseCase{"48.8566,2.3522", true, 48.8566, 2.3522},
                                         ParseCase{" -33.9 , +18.4 ", true, -33.9, 18.4},
                                         ParseCase{"27.98,86.92,8848.9", true, 27.98, 86.92, 8848.9},
                                         ParseCase{"0,0,-12,359.5", true, 0, 0, -12.0, 359.5},
                                         ParseCase{"90,-180", true, 90, -180}, ParseCase{"", false},
                                         ParseCase{"48.8", false}, ParseCase{"91,0", false},
                                         ParseCase{"0,180.5", false}, ParseCase{"north,east", false},
                                         ParseCase{"1,2,3,4,5", false}, ParseCase{"1,2,3,361", false},
                                         ParseCase{"1,2,3,-1", false}, ParseCase{"nan,0", false},
                                         ParseCase{"1e999,0", false}, ParseCase{"1,,2", false},
                                         ParseCase{"1,2x", false}));

class FixedLocationTest : public sensors::test::LocationFixture {
protected:
    FixedLocationTest() {
        ::unsetenv("VANTORELLE_LOCATION");
        LocationServices::shared().setProviderFactory(nullptr); // the default source
        authorize();
    }
    // Cleared again so that a position set here doesn't reach later tests in the same process.
    ~FixedLocationTest() override { ::unsetenv("VANTORELLE_LOCATION"); }

    sensors::test::PrivateDefaults defaults;
};

TEST_F(FixedLocationTest, WithoutAPositionEveryRequestFails) {
    RecordingDelegate delegate;
    LocationManager manager;
    manager.setDelegate(&delegate);
    EXPECT_FALSE(manager.headingAvailable());
    manager.requestLocation();
    manager.startUpdatingHeading();
    scheduler->runUntilIdle();
    // Just one error for two requests: it answers the location request, while the heading that
    // can't be had stays silent.
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].code, LocationErrorCode::locationUnknown);
    EXPECT_TRUE(delegate.locations.empty());
    EXPECT_TRUE(delegate.headings.empty());
}

TEST_F(FixedLocationTest, TheEnvironmentGivesPositionAndHeading) {
    ::setenv("VANTORELLE_LOCATION", "46.5197,6.6323,372,80", 1);
    RecordingDelegate delegate;
    LocationManager manager;
    manager.setDelegate(&delegate);
    // Taken before the request, so the timestamp can be shown to be no older than it.
    const auto before = std::chrono::system_clock::now();
    manager.requestLocation();
    EXPECT_TRUE(manager.headingAvailable());
    manager.startUpdatingHeading();
    scheduler->runUntilIdle();

    ASSERT_EQ(delegate.locations.size(), 1u);
    const auto& l = delegate.locations[0].at(0);
    EXPECT_EQ(l.coordinate, (Coordinate{46.5197, 6.6323}));
    EXPECT_EQ(l.altitude, 372);
    // A negative accuracy or speed marks a value as not valid, so both accuracies must be zero or
    // more and the speed below zero.
    EXPECT_GE(l.horizontalAccuracy, 0);
    EXPECT_GE(l.verticalAccuracy, 0);
    EXPECT_LT(l.speed, 0) << "a position given by hand has no speed";
    EXPECT_GE(l.timestamp, before);
    ASSERT_EQ(delegate.headings.size(), 1u);
    EXPECT_EQ(delegate.headings[0].trueHeading, 80);
}

TEST_F(FixedLocationTest, TheUserDefaultServesWhenTheEnvironmentHasNone) {
    // The variable is unset at this point, so the stored text is the one used; it has no third
    // field and therefore gives no altitude.
    foundation::UserDefaults::standard().set("fixedLocation", foundation::Value(std::string("51.5,-0.12")));
    auto position = configuredFixedPosition();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->coordinate, (Coordinate{51.5, -0.12}));
    EXPECT_FALSE(position->altitude);

    ::setenv("VANTORELLE_LOCATION", "10,20", 1);
    EXPECT_EQ(configuredFixedPosition()->coordinate, (Coordinate{10, 20})) << "the environment comes first";
}

// The first two fields would pass by themselves; the third makes the whole text refused. The
// message must name the variable so the user can find it, yet contain neither number.
TEST_F(FixedLocationTest, ARefusedTextIsReportedWithoutRepeatingIt) {
    // The text may be most of a real position; it must not reach the console.
    ::setenv("VANTORELLE_LOCATION", "47.3769,8.5417,oops", 1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto position = configuredFixedPosition();
    const auto err = testing::internal::GetCapturedStderr();
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(position);
    EXPECT_NE(err.find("VANTORELLE_LOCATION"), std::string::npos);
    EXPECT_EQ(err.find("47.3769"), std::string::npos);
    EXPECT_EQ(err.find("8.5417"), std::string::npos);
    EXPECT_TRUE(out.empty());
}

TEST_F(FixedLocationTest, AFactoryThatCannotMakeASourceFallsBackToTheDefault) {
    ::setenv("VANTORELLE_LOCATION", "1,2", 1);
    // A factory that returns null must not leave the manager without a source: the position from
    // the environment still arrives.
    LocationServices::shared().setProviderFactory([](LocationProvider::Events) { return nullptr; });
    RecordingDelegate delegate;
    LocationManager manager;
    manager.setDelegate(&delegate);
    manager.requestLocation();
    scheduler->runUntilIdle();
    ASSERT_EQ(delegate.locations.size(), 1u);
    EXPECT_EQ(delegate.locations[0][0].coordinate, (Coordinate{1, 2}));
}

} // namespace
