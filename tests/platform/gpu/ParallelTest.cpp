#include "platform/gpu/Parallel.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

using namespace gpu;

namespace {

/// Runs parallelRows over `rows` and says how often each row was visited.
std::vector<int> visits(int rows, int minimumRows) {
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(rows));
    parallelRows(
        rows,
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                seen[std::size_t(y)].fetch_add(1);
        },
        minimumRows);
    std::vector<int> out;
    for (auto& s : seen)
        out.push_back(s.load());
    return out;
}

bool everyRowOnce(const std::vector<int>& v) {
    for (int n : v)
        if (n != 1) return false;
    return true;
}

std::string threadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST(BandPool, EveryRowOnceWhateverThePoolAndTheBands) {
    struct Case {
        int threads, rows, minimumRows;
    };
    const Case cases[] = {{1, 100, 8},  {2, 1, 8},    {2, 7, 1}, {4, 64, 8},
                          {4, 1000, 3}, {4, 1440, 8}, {8, 33, 1}};
    for (const auto& c : cases) {
        BandPool pool(c.threads);
        ScopedBandPool scope(&pool);
        // Back to back (the workers still spinning) and after a pause long
        // enough for them to have gone to sleep.
        for (int round = 0; round < 20; ++round) {
            if (round % 5 == 4) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_TRUE(everyRowOnce(visits(c.rows, c.minimumRows)))
                << c.threads << " threads, " << c.rows << " rows, round " << round;
        }
    }
}

TEST(BandPool, JobsBackToBackNeverLendABandToTheNextJob) {
    // Jobs of a few short bands one after another, as a frame's passes come:
    // a worker still finishing one job must neither take a band of the next
    // nor let its caller return before all its bands have run.
    BandPool pool(8);
    ScopedBandPool scope(&pool);
    std::vector<std::atomic<int>> seen(3);
    int wrong = 0;
    for (int job = 0; job < 3000; ++job) {
        for (auto& s : seen)
            s.store(0);
        parallelRows(
            int(seen.size()),
            [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    seen[std::size_t(y)].fetch_add(1);
            },
            1);
        for (auto& s : seen)
            wrong += s.load() != 1;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(BandPool, ACallerWaitingForAWorkersBandSleepsUntilItIsDone) {
    // A worker the scheduler pauses in its band (on a busy machine) holds
    // the caller for as long: the caller sleeps meanwhile instead of
    // spinning a core, and the band's end wakes it.
    BandPool pool(2);
    const auto caller = std::this_thread::get_id();
    constexpr auto hold = std::chrono::milliseconds(300);
    std::atomic<int> started{0};
    std::atomic<bool> heldOnAWorker{false};
    auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto cpu0 = threadCpu();
    const auto wall0 = std::chrono::steady_clock::now();
    pool.run(2, [&](int, int) {
        // Both bands begin before either ends, so the worker has one.
        started.fetch_add(1);
        started.notify_all();
        for (int s = started.load(); s < 2; s = started.load())
            started.wait(s);
        if (std::this_thread::get_id() != caller) {
            heldOnAWorker.store(true);
            std::this_thread::sleep_for(hold);
        }
    });
    const auto wall = std::chrono::steady_clock::now() - wall0;
    const auto cpu = threadCpu() - cpu0;
    ASSERT_TRUE(heldOnAWorker.load());
    EXPECT_GE(wall, hold) << "the caller returned before the worker's band was done";
    EXPECT_LT(cpu, hold / 6) << "the caller spun while the worker held its band";
}

TEST(BandPool, BandsRunOnThePoolsThreadsAndTheCaller) {
    BandPool pool(4);
    ScopedBandPool scope(&pool);
    if (parallelThreadCount() == 1) GTEST_SKIP() << "bands run one after another in this build";
    EXPECT_EQ(parallelThreadCount(), 4);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::set<std::string> names;
    const std::string caller = threadName();
    for (int round = 0; round < 50; ++round)
        parallelRows(4000, [&](int, int) {
            // Long enough a band that the workers take some.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            names.insert(threadName());
        });
    EXPECT_GT(threads.size(), 1u);
    EXPECT_LE(threads.size(), 4u);
    for (const auto& name : names)
        EXPECT_TRUE(name == caller || name == "gpu-bands") << name;
}

TEST(BandPool, NestedAndConcurrentCallersFinish) {
    BandPool pool(3);
    // A band that asks for bands of its own, and a second thread using the
    // pool at the same time: both run their bands themselves when the pool
    // is busy, and every row is still visited once.
    auto nested = [&] {
        ScopedBandPool scope(&pool);
        std::vector<std::atomic<int>> seen(64 * 50);
        parallelRows(
            64,
            [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    parallelRows(
                        50,
                        [&](int x0, int x1) {
                            for (int x = x0; x < x1; ++x)
                                seen[std::size_t(y * 50 + x)].fetch_add(1);
                        },
                        4);
            },
            1);
        for (auto& s : seen)
            if (s.load() != 1) return false;
        return true;
    };
    bool other = false;
    std::thread second([&] {
        other = true;
        for (int i = 0; i < 20; ++i)
            other = nested() && other;
    });
    bool here = true;
    for (int i = 0; i < 20; ++i)
        here = nested() && here;
    second.join();
    EXPECT_TRUE(here);
    EXPECT_TRUE(other);
}

TEST(BandPool, NullScopeRunsBandsInOrderOnTheCallerAndScopesNest) {
    BandPool pool(4);
    ScopedBandPool outer(&pool);
    {
        ScopedBandPool serial(nullptr);
        EXPECT_EQ(parallelThreadCount(), 1);
        std::vector<int> starts;
        const auto caller = std::this_thread::get_id();
        bool onCaller = true;
        parallelRows(
            100,
            [&](int y0, int) {
                starts.push_back(y0);
                onCaller = onCaller && std::this_thread::get_id() == caller;
            },
            10);
        EXPECT_TRUE(onCaller);
        EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
        EXPECT_EQ(starts.size(), 4u) << "a few bands a thread";
    }
    if (parallelThreadCount() > 1) {
        EXPECT_EQ(parallelThreadCount(), 4) << "the outer scope is back";
    }
}

TEST(BandPool, AQueuesBandPoolRunsItsKernelsAndRowWorkStateLastsTheCommit) {
    auto device = Device::systemDefault();
    ASSERT_TRUE(device);
    auto queue = device->makeCommandQueue();
    queue->setBandPool(device->frameBandPool());
    EXPECT_EQ(queue->bandPool(), device->frameBandPool()) << "one frame pool per device";
    auto buffer = queue->makeCommandBuffer();
    std::mutex mutex;
    std::set<std::string> names;
    auto state = std::make_shared<int>(0);
    std::weak_ptr<int> watch = state;
    int* stateValue = state.get(); // what the parts hold: a pointer into the state
    CommandBuffer::RowWork work;
    work.height = 512;
    work.start = [stateValue] { ++*stateValue; };
    work.rows = [&](int, int) {
        std::lock_guard lock(mutex);
        names.insert(threadName());
    };
    int ended = 0;
    work.end = [&ended, stateValue] { ended = *stateValue; };
    work.state = std::move(state);
    ASSERT_TRUE(buffer->encodeRowWork(std::move(work)));
    EXPECT_FALSE(watch.expired()) << "kept until the work has run";
    buffer->commit();
    EXPECT_EQ(buffer->status(), CommandBufferStatus::completed);
    EXPECT_EQ(ended, 1) << "the state was alive from start to end";
    EXPECT_TRUE(watch.expired()) << "let go once the buffer is done";
    const std::string caller = threadName();
    for (const auto& name : names)
        EXPECT_TRUE(name == caller || name == "gpu-bands") << name;
}
