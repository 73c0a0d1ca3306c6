/*
 * Compares accelerations read from the simulated device with expected gravity, axis by axis. The
 * list check runs the single check on each pair, and both return a gtest result, so a failing test
 * prints the numbers.
 */
#pragma once
// A reading of the simulated device against the gravity its attitude gives:
// equal but for the reading's own small variation.

#include "platform/sensors/SimulatedMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sensors::test {

// The tolerance applies to each axis separately and includes its limit. A NaN on an axis fails,
// since its comparison is false.
inline ::testing::AssertionResult readsAs(const Acceleration& reading, const Acceleration& gravity) {
    const double tolerance = SimulatedMotion::kVariation;
    const bool close = std::abs(reading.x - gravity.x) <= tolerance &&
                       std::abs(reading.y - gravity.y) <= tolerance &&
                       std::abs(reading.z - gravity.z) <= tolerance;
    if (close) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "read (" << reading.x << ", " << reading.y << ", " << reading.z << "), gravity is ("
           << gravity.x << ", " << gravity.y << ", " << gravity.z << ")";
}

inline ::testing::AssertionResult readAs(const std::vector<Acceleration>& readings,
                                         const std::vector<Acceleration>& gravity) {
    // Checked first, since the loop indexes both lists by the length of one.
    if (readings.size() != gravity.size())
        return ::testing::AssertionFailure() << readings.size() << " readings for " << gravity.size();
    // Stops at the first reading that is off and adds its index, counted from 0.
    for (std::size_t i = 0; i < readings.size(); ++i)
        if (auto r = readsAs(readings[i], gravity[i]); !r) return r << " (reading " << i << ")";
    return ::testing::AssertionSuccess();
}

} // namespace sensors::test
