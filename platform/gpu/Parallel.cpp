#include "platform/gpu/Parallel.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace gpu {

namespace {

#if defined(__SANITIZE_THREAD__)
// OpenCV's pool hands work over in ways the thread sanitizer cannot see, so
// sanitizer builds run the bands one after another on the calling thread
// (bands never share texels; what the sanitizer is for here is the traffic
// between the queues) and keep OpenCV's own work on one thread too.
constexpr bool serialBands = true;
#else
constexpr bool serialBands = false;
#endif

void configure() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (serialBands) cv::setNumThreads(1);
    });
}

} // namespace

int parallelThreadCount() {
    configure();
    return serialBands ? 1 : std::max(1, cv::getNumThreads());
}

void parallelRows(int rows, const std::function<void(int, int)>& body, int minimumRows) {
    if (rows <= 0) return;
    minimumRows = std::max(1, minimumRows);
    const int threads = parallelThreadCount();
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
