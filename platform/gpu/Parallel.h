#pragma once
// Splits rows of work across the device's threads: a pool of one worker per
// core, shared by every caller. The calling thread works on its own job
// too, so concurrent callers (the viewfinder, the photo road) always make
// progress.

#include <functional>

namespace gpu {

/// Runs body(y0, y1) over consecutive bands covering [0, rows), in parallel;
/// bands hold at least `minimumRows` rows (the last may hold fewer). Returns
/// when every band is done. Not to be called from inside a band.
void parallelRows(int rows, const std::function<void(int y0, int y1)>& body, int minimumRows = 8);

/// Threads the bands are spread over (the workers and the caller).
int parallelThreadCount();

} // namespace gpu
