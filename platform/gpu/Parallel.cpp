#include "platform/gpu/Parallel.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace gpu {

namespace {

struct Job {
    const std::function<void(int, int)>* body = nullptr;
    int rows = 0;
    int bands = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    /// Takes bands until none is left; true when this call finished the last.
    void work() {
        for (;;) {
            const int b = next.fetch_add(1);
            if (b >= bands) return;
            const int y0 = int(std::int64_t(rows) * b / bands);
            const int y1 = int(std::int64_t(rows) * (b + 1) / bands);
            if (y1 > y0) (*body)(y0, y1);
            if (done.fetch_add(1) + 1 == bands) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

// Our own pool rather than OpenCV's: its hand-offs are plain mutexes and
// atomics that the thread sanitizer sees.
class Pool {
public:
    Pool() {
#if defined(__SANITIZE_THREAD__)
        // OpenCV's own thread pool synchronises in ways the sanitizer cannot
        // see; sanitizer builds keep OpenCV's internal work on one thread.
        cv::setNumThreads(1);
#endif
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < cores; ++i)
            std::thread([this] { loop(); }).detach();
        threads_ = int(cores);
    }

    int threads() const {
        return threads_;
    }

    void run(int rows, const std::function<void(int, int)>& body, int bands) {
        auto job = std::make_shared<Job>();
        job->body = &body;
        job->rows = rows;
        job->bands = bands;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(job);
        }
        wake_.notify_all();
        job->work();
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->done.load() == job->bands; });
    }

private:
    void loop() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] {
                    while (!jobs_.empty() && jobs_.front()->next.load() >= jobs_.front()->bands)
                        jobs_.pop_front();
                    return !jobs_.empty();
                });
                job = jobs_.front();
            }
            job->work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    int threads_ = 1;
};

Pool& pool() {
    // Never destroyed: its workers run until the process ends.
    static Pool* p = new Pool;
    return *p;
}

} // namespace

int parallelThreadCount() {
    return pool().threads();
}

void parallelRows(int rows, const std::function<void(int, int)>& body, int minimumRows) {
    if (rows <= 0) return;
    minimumRows = std::max(1, minimumRows);
    const int threads = pool().threads();
    // A few bands per thread keeps the threads busy when bands differ in cost.
    const int bands = std::clamp(rows / minimumRows, 1, threads * 4);
    if (bands == 1 || threads == 1) {
        body(0, rows);
        return;
    }
    pool().run(rows, body, bands);
}

} // namespace gpu
