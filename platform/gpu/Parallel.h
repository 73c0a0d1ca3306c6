#pragma once
// Splits rows of work across threads: by default OpenCV's pool over every
// core; on a thread inside a ScopedBandPool, that pool (a few threads that
// sleep between jobs, for small work done many times a second).
//
// Threads. parallelRows may be called from any thread; a BandPool runs one
// job at a time (a second caller meanwhile runs its bands itself).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace gpu {

/// A non-owning reference to a callable body(y0, y1), so that handing a
/// lambda to parallelRows allocates nothing. Valid while the callable is.
class RowBody {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RowBody>>>
    RowBody(F&& body) // NOLINT: stands in for the lambda it refers to
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(body)))),
          call_([](void* object, int y0, int y1) {
              (*static_cast<std::remove_reference_t<F>*>(object))(y0, y1);
          }) {}
    void operator()(int y0, int y1) const { call_(object_, y0, y1); }

private:
    void* object_;
    void (*call_)(void*, int, int);
};

/// Threads for small jobs that come in bursts (a viewfinder frame's passes,
/// 30 times a second). Between the jobs of a burst its workers spin for a
/// moment, so the next job starts at once; then they sleep on a condition
/// variable until the next burst. (OpenCV's workers keep spinning and
/// yielding for much longer, which at 30 frames a second over every core
/// costs more than the work.) The calling thread runs bands too.
class BandPool {
public:
    /// `threads` bands at once, the caller included (at least 1: the caller alone).
    explicit BandPool(int threads);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    int threadCount() const { return int(workers_.size()) + 1; }
    /// Runs body(b, b + 1) for every band b in [0, bands); returns when all are done.
    void run(int bands, RowBody body);

private:
    struct Job {
        Job(RowBody b, int n) : body(b), bands(n) {}
        RowBody body;
        int bands;
        std::atomic<int> next{0};
        std::atomic<int> active{0}; // workers inside the job
        std::uint64_t generation = 0;
    };
    void work();
    static void runBands(Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    Job* job_ = nullptr;                       // guarded by mutex_
    int sleepers_ = 0;                         // guarded by mutex_
    std::atomic<std::uint64_t> generation_{0}; // written under mutex_, read by spinning workers
    std::atomic<bool> stopping_{false};
    std::atomic<bool> busy_{false};
    std::vector<std::thread> workers_;
};

/// While alive, parallelRows on this thread spreads its bands over `pool`
/// (null: runs them one after another on this thread). Scopes nest.
class ScopedBandPool {
public:
    explicit ScopedBandPool(BandPool* pool);
    ~ScopedBandPool();
    ScopedBandPool(const ScopedBandPool&) = delete;
    ScopedBandPool& operator=(const ScopedBandPool&) = delete;

private:
    BandPool* previousPool_;
    bool previousScoped_;
};

/// Runs body(y0, y1) over consecutive bands covering [0, rows), in parallel;
/// bands hold at least `minimumRows` rows (the last may hold fewer). Returns
/// when every band is done.
void parallelRows(int rows, RowBody body, int minimumRows = 8);

/// Threads the bands of this thread's parallelRows are spread over.
int parallelThreadCount();

} // namespace gpu
