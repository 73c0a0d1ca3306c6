#pragma once
// One device-motion sample: the direction of gravity in the device's frame.
// Axes: x to the right of the screen, y to its top, z out of the screen
// towards the viewer; units of g. A device held upright in portrait reads
// (0, -1, 0); lying flat, screen up, (0, 0, -1).

#include <chrono>

namespace sensors {

struct Acceleration {
    double x = 0;
    double y = 0;
    double z = 0;

    friend bool operator==(const Acceleration&, const Acceleration&) = default;
};

struct DeviceMotion {
    Acceleration gravity;
    /// Seconds on the scheduler's clock when the sample was taken.
    double timestamp = 0;
};

} // namespace sensors
