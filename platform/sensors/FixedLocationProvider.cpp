/*
 * Parses a position written as text and serves it as a location source that stands still. The text
 * comes from the environment variable or, when that is unset, empty or refused, from the user
 * defaults; the factory reads it anew for each provider it makes. A location request or start is
 * answered through the callbacks before the call returns, with the position or, lacking one, a
 * failure. Nothing runs between calls, so the stop methods have nothing to end.
 */
#include "platform/sensors/FixedLocationProvider.h"

#include "platform/foundation/UserDefaults.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace sensors {

namespace {

constexpr const char* kEnvironmentVariable = "VANTORELLE_LOCATION";
constexpr const char* kUserDefaultsKey = "fixedLocation";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Reads the whole field or nothing. from_chars ignores the locale, so the decimal mark is a point
// whatever the user's language, and the comma stays free to separate fields.
std::optional<double> parseNumber(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    // from_chars takes a leading minus but no plus.
    if (s.front() == '+') s.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character it cannot use and accepts "inf" and "nan": the end
    // test refuses "48.5N", the finite test the other two.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<FixedPosition> fromSource(const std::optional<std::string>& text, const char* what) {
    if (!text) return std::nullopt;
    auto position = parseFixedPosition(*text);
    // The text may hold where the user is: say that it was refused, not what it was.
    if (!position)
        std::fprintf(stderr,
                     "%s is not a position (latitude,longitude[,altitude[,heading]]); it is ignored\n", what);
    return position;
}

} // namespace

std::optional<FixedPosition> parseFixedPosition(const std::string& text) {
    std::vector<std::string_view> fields;
    std::string_view rest(text);
    while (true) {
        const auto comma = rest.find(',');
        // Without a comma left, the count is npos and the whole rest becomes the last field.
        // "48.1,11.5," gives three fields, the last one empty, and parseNumber then refuses the
        // text.
        fields.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (fields.size() < 2 || fields.size() > 4) return std::nullopt;

    std::vector<double> values;
    for (auto field : fields) {
        auto value = parseNumber(field);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    FixedPosition position;
    position.coordinate = {values[0], values[1]};
    // The limits themselves pass: "90,180" is a position, "90.1,0" is not.
    if (std::abs(values[0]) > 90 || std::abs(values[1]) > 180) return std::nullopt;
    if (values.size() > 2) position.altitude = values[2];
    if (values.size() > 3) {
        // Both 0 and 360 are taken, and 360 is kept as written, not turned into 0.
        if (values[3] < 0 || values[3] > 360) return std::nullopt;
        position.heading = values[3];
    }
    return position;
}

std::optional<FixedPosition> configuredFixedPosition() {
    if (const char* env = std::getenv(kEnvironmentVariable); env && *env) {
        if (auto position = fromSource(std::string(env), kEnvironmentVariable)) return position;
    }
    auto& defaults = foundation::UserDefaults::standard();
    if (!defaults.object(kUserDefaultsKey)) return std::nullopt;
    return fromSource(defaults.stringForKey(kUserDefaultsKey), "The user default fixedLocation");
}

FixedLocationProvider::FixedLocationProvider(Events events, std::optional<FixedPosition> position)
    : events_(std::move(events)), position_(std::move(position)) {}

bool FixedLocationProvider::isHeadingAvailable() const {
    return position_ && position_->heading;
}

void FixedLocationProvider::requestLocation() {
    deliverLocation();
}

// A position that never moves is reported once per start, as a source that
// is standing still would.
void FixedLocationProvider::startUpdatingLocation() {
    deliverLocation();
}

void FixedLocationProvider::stopUpdatingLocation() {}

void FixedLocationProvider::startUpdatingHeading() {
    // Without a heading the start is silent: unlike a missing position, it reports no failure.
    if (!isHeadingAvailable() || !events_.heading) return;
    Heading heading;
    heading.trueHeading = *position_->heading;
    // No declination is known for a position given by hand.
    heading.magneticHeading = *position_->heading;
    heading.headingAccuracy = 0;
    heading.timestamp = std::chrono::system_clock::now();
    events_.heading(heading);
}

void FixedLocationProvider::stopUpdatingHeading() {}

void FixedLocationProvider::deliverLocation() {
    if (!position_) {
        if (events_.failure) events_.failure({LocationErrorCode::locationUnknown, "no position source"});
        return;
    }
    if (!events_.locations) return;
    Location location;
    location.coordinate = position_->coordinate;
    // Given, not measured: exact.
    location.horizontalAccuracy = 0;
    // Altitude and its accuracy are set together, so a position without an altitude does not claim
    // an exact one.
    if (position_->altitude) {
        location.altitude = *position_->altitude;
        location.verticalAccuracy = 0;
    }
    location.timestamp = std::chrono::system_clock::now();
    events_.locations({location});
}

LocationProviderFactory fixedLocationProviderFactory() {
    return [](LocationProvider::Events events) -> std::unique_ptr<LocationProvider> {
        return std::make_unique<FixedLocationProvider>(std::move(events), configuredFixedPosition());
    };
}

} // namespace sensors
