#pragma once
// Splits rows of work across the device's threads (OpenCV's thread pool).

#include <functional>

namespace gpu {

/// Runs body(y0, y1) over consecutive bands covering [0, rows), in parallel;
/// bands hold at least `minimumRows` rows (the last may hold fewer). Returns
/// when every band is done.
void parallelRows(int rows, const std::function<void(int y0, int y1)>& body, int minimumRows = 8);

/// Threads the bands are spread over.
int parallelThreadCount();

} // namespace gpu
