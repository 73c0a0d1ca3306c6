#pragma once
// A compass heading in degrees (0 ... 360). `trueHeading` is negative while it
// cannot be determined (no position to correct the magnetic reading with);
// `headingAccuracy` is the largest error in degrees, negative when the
// heading is not valid.

#include <chrono>

namespace sensors {

struct Heading {
    double magneticHeading = 0;
    double trueHeading = -1;
    double headingAccuracy = -1;
    std::chrono::system_clock::time_point timestamp;

    friend bool operator==(const Heading&, const Heading&) = default;
};

} // namespace sensors
