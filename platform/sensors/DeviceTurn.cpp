#include "platform/sensors/DeviceTurn.h"

#include <algorithm>
#include <cmath>

namespace sensors {

namespace {
constexpr double kPi = 3.141592653589793;
} // namespace

std::optional<int> quarterTurns(const Acceleration& g) {
    const double r = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    if (r != 0) {
        // Clamped: rounding may put |z| / r a hair above 1.
        const double tilt = std::acos(std::clamp(g.z / r, -1.0, 1.0)) * 180.0 / kPi - 90.0;
        if (tilt > 60) return std::nullopt;
    }
    // The bounds are decimal constants near π/4, 3π/4, 5π/4 and 7π/4, lower
    // bound taken, upper not.
    const double a = std::abs(std::atan2(g.x, g.y) - kPi);
    if (a >= 0.785398 && a < 2.35619) return 1;
    if (a >= 2.35619 && a < 3.92699) return 2;
    if (a >= 3.92699 && a < 5.49779) return 3;
    return 0;
}

} // namespace sensors
