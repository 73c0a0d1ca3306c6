#pragma once
// A position fix. Accuracies are radii in metres; a negative accuracy means
// the matching value is not valid. Speed (m/s) and course (degrees from true
// north) are negative when not known.
//
// Positions are personal data: nothing in this layer writes them to the
// console or a log, and this type deliberately has no stream operator.

#include <chrono>

namespace sensors {

struct Coordinate {
    double latitude = 0;
    double longitude = 0;

    friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

struct Location {
    Coordinate coordinate;
    double altitude = 0;
    double horizontalAccuracy = -1;
    double verticalAccuracy = -1;
    double speed = -1;
    double course = -1;
    /// When the fix was taken (wall-clock time: it goes into photo metadata).
    std::chrono::system_clock::time_point timestamp;

    friend bool operator==(const Location&, const Location&) = default;
};

/// Great-circle distance in metres between two coordinates.
double distanceBetween(const Coordinate& a, const Coordinate& b);

} // namespace sensors
