#include "platform/gpu/Parallel.h"

#include <opencv2/core.hpp>

#include <algorithm>

namespace gpu {

void parallelRows(int rows, const std::function<void(int, int)>& body, int minimumRows) {
    if (rows <= 0) return;
    minimumRows = std::max(1, minimumRows);
    const int threads = std::max(1, cv::getNumThreads());
    // A few bands per thread keeps the threads busy when bands differ in cost.
    const int bands = std::clamp(rows / minimumRows, 1, threads * 4);
    if (bands == 1) {
        body(0, rows);
        return;
    }
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& r) {
            for (int b = r.start; b < r.end; ++b) {
                const int y0 = int(std::int64_t(rows) * b / bands);
                const int y1 = int(std::int64_t(rows) * (b + 1) / bands);
                if (y1 > y0) body(y0, y1);
            }
        },
        bands);
}

} // namespace gpu
