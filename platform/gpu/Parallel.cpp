#include "platform/gpu/Parallel.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace gpu {

namespace {

// The pool of this thread's scope, if it is in one.
thread_local BandPool* scopedPool = nullptr;
thread_local bool isScoped = false;

// How long a worker looks for the next job of a burst before it sleeps.
constexpr auto spinTime = std::chrono::microseconds(100);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

// ---------------------------------------------------------------------------

BandPool::BandPool(int threads) {
    for (int i = 1; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

BandPool::~BandPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    for (auto& w : workers_)
        w.join();
}

void BandPool::takeBands(std::uint32_t job) {
    std::uint64_t offer = offer_.load(std::memory_order_acquire);
    while (jobOf(offer) == job && nextOf(offer) < bandsOf(offer)) {
        if (!offer_.compare_exchange_weak(offer, offer + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            continue;
        // The body stays while any band of its job has not run.
        const int band = nextOf(offer);
        (*body_)(band, band + 1);
        // The last band wakes the caller if it has gone to sleep (the wake
        // costs nothing while no one waits).
        if (done_.fetch_add(1) + 1 == bandsOf(offer)) done_.notify_one();
        ++offer;
    }
}

void BandPool::work() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "gpu-bands");
#endif
    // A band that asks for bands of its own runs them itself.
    ScopedBandPool serial(nullptr);
    std::uint32_t seen = 0;
    auto offered = [&] { return jobOf(offer_.load(std::memory_order_acquire)) != seen; };
    for (;;) {
        // The passes of one frame follow one another within microseconds;
        // a worker that waits this long for the next one catches it without
        // a wake-up, and one frame's wait costs little against its work.
        const auto until = std::chrono::steady_clock::now() + spinTime;
        for (int i = 0; !offered() && !stopping_.load(std::memory_order_relaxed); ++i) {
            if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
            pause();
        }
        if (!offered() && !stopping_.load()) {
            std::unique_lock lock(mutex_);
            sleepers_.fetch_add(1);
            wake_.wait(lock, [&] { return stopping_.load() || offered(); });
            sleepers_.fetch_sub(1);
        }
        if (stopping_.load()) return;
        seen = jobOf(offer_.load(std::memory_order_acquire));
        takeBands(seen);
    }
}

void BandPool::runJob(int bands, const RowBody& body) {
    body_ = &body;
    done_.store(0, std::memory_order_relaxed);
    const std::uint32_t job = jobOf(offer_.load(std::memory_order_relaxed)) + 1;
    offer_.store(std::uint64_t(job) << 32 | std::uint64_t(bands) << 16);
    // A worker about to sleep has either counted itself or seen the offer.
    if (sleepers_.load() > 0) {
        { std::lock_guard lock(mutex_); }
        wake_.notify_all();
    }
    takeBands(job);
    // Every band is taken by now; those on the workers finish. A worker the
    // scheduler has paused may hold its band for milliseconds: look for a
    // moment, then sleep until the last band is done.
    const auto until = std::chrono::steady_clock::now() + spinTime;
    for (int i = 0;; ++i) {
        const int done = done_.load(std::memory_order_acquire);
        if (done == bands) return;
        if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) {
            done_.wait(done, std::memory_order_acquire);
            continue;
        }
        pause();
    }
}

void BandPool::run(int bands, RowBody body) {
    if (bands <= 0) return;
    // One job at a time; a second caller (or a band of this job asking for
    // more) does its bands itself.
    if (bands == 1 || workers_.empty() || busy_.exchange(true)) {
        for (int b = 0; b < bands; ++b)
            body(b, b + 1);
        return;
    }
    for (int first = 0; first < bands; first += maximumBands) {
        const int count = std::min(maximumBands, bands - first);
        auto part = [&](int b0, int b1) { body(first + b0, first + b1); };
        runJob(count, RowBody(part));
    }
    busy_.store(false);
}

// ---------------------------------------------------------------------------

ScopedBandPool::ScopedBandPool(BandPool* pool) : previousPool_(scopedPool), previousScoped_(isScoped) {
    scopedPool = pool;
    isScoped = true;
}

ScopedBandPool::~ScopedBandPool() {
    scopedPool = previousPool_;
    isScoped = previousScoped_;
}

// ---------------------------------------------------------------------------

int parallelThreadCount() {
    if (isScoped) return scopedPool ? scopedPool->threadCount() : 1;
    return std::max(1, cv::getNumThreads());
}

void parallelRows(int rows, RowBody body, int minimumRows) {
    if (rows <= 0) return;
    minimumRows = std::max(1, minimumRows);
    const int threads = parallelThreadCount();
    // A few bands per thread keeps the threads busy when bands differ in cost.
    const int bands = std::clamp(rows / minimumRows, 1, threads * 4);
    if (bands == 1) {
        body(0, rows);
        return;
    }
    auto band = [&](int b0, int b1) {
        for (int b = b0; b < b1; ++b) {
            const int y0 = int(std::int64_t(rows) * b / bands);
            const int y1 = int(std::int64_t(rows) * (b + 1) / bands);
            if (y1 > y0) body(y0, y1);
        }
    };
    if (isScoped) {
        if (scopedPool)
            scopedPool->run(bands, band);
        else
            band(0, bands);
        return;
    }
    cv::parallel_for_(
        cv::Range(0, bands), [&](const cv::Range& r) { band(r.start, r.end); }, bands);
}

} // namespace gpu
