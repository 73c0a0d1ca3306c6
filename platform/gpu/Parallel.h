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
#include <utility>
#include <vector>

namespace gpu {

/// A non-owning reference to a callable, so that handing a lambda to a
/// function that calls it on the spot allocates nothing. Valid while the
/// callable is.
template <class Signature> class FunctionRef;

template <class R, class... Args> class FunctionRef<R(Args...)> {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
    FunctionRef(F&& f) // NOLINT: stands in for the lambda it refers to
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

/// A band's body(y0, y1), as parallelRows takes it.
using RowBody = FunctionRef<void(int, int)>;

/// Threads for small jobs that come in bursts (a viewfinder frame's passes,
/// 30 times a second). Between the jobs of a burst its workers spin for a
/// moment, so the next job starts at once; then they sleep on a condition
/// variable until the next burst. (OpenCV's workers keep spinning and
/// yielding for much longer, which at 30 frames a second over every core
/// costs more than the work.) The calling thread runs bands too, then waits
/// for the workers' last band the same way: a moment's spin, then asleep
/// until that band's end wakes it, so a worker the scheduler pauses costs
/// the caller no core.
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
    /// The job on offer in one word: its number (from 1, 0 before the
    /// first), its band count and the next band to take. A band is taken by
    /// swapping in the word with the next one after, so a worker still
    /// looking at an earlier job can never take a band of this one.
    static std::uint32_t jobOf(std::uint64_t offer) { return std::uint32_t(offer >> 32); }
    static int bandsOf(std::uint64_t offer) { return int((offer >> 16) & 0xFFFF); }
    static int nextOf(std::uint64_t offer) { return int(offer & 0xFFFF); }
    static constexpr int maximumBands = 0xFFFF;
    void work();
    /// Runs bands of job `job` while any is left to take.
    void takeBands(std::uint32_t job);
    /// One job of at most maximumBands bands.
    void runJob(int bands, const RowBody& body);

    std::atomic<std::uint64_t> offer_{0};
    const RowBody* body_ = nullptr; // written before the job is offered, read by those who took a band of it
    std::atomic<int> done_{0};      // bands of the job on offer that have run; the last one notifies
    std::mutex mutex_;              // only for sleeping and waking
    std::condition_variable wake_;
    std::atomic<int> sleepers_{0};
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
