#pragma once
// Desired accuracies and the distance filter, in metres. The negative values
// ask for the best the source can do.

namespace sensors {

inline constexpr double kLocationAccuracyBestForNavigation = -2;
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kLocationAccuracyNearestTenMeters = 10;
inline constexpr double kLocationAccuracyHundredMeters = 100;
inline constexpr double kLocationAccuracyKilometer = 1000;
inline constexpr double kLocationAccuracyThreeKilometers = 3000;

/// Every change of position is reported.
inline constexpr double kDistanceFilterNone = -1;

} // namespace sensors
