#pragma once
// How the device is turned in its screen's plane, read from gravity: the one
// rule for the orientation a photo is tagged with and for the way the
// simulated cameras' sensors, fixed in the device, see the world.

#include "platform/sensors/DeviceMotion.h"

#include <optional>

namespace sensors {

/// Quarter turns clockwise as the user turns the device: 0 upright in
/// portrait, 1 its top to the right, 2 upside down, 3 its top to the left;
/// the nearest, with the bounds at 45 degrees from each. Nothing while the
/// device lies within 30 degrees of flat, screen up, where no turn is clear.
std::optional<int> quarterTurns(const Acceleration& gravity);

} // namespace sensors
