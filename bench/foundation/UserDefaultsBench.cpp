// The settings store saves about forty keys on every change. These figures
// show what one save costs in the defaults, beside the cost of the bare file
// write that it ends in and of copying the dictionary.

#include "platform/foundation/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace foundation;
namespace fs = std::filesystem;

namespace {

// Builds 41 entries: forty numbered keys and the text. settingKey7 first gets 7 from the loop,
// then `changed` replaces it, so settings(1) and settings(2) differ in that key alone.
Dictionary settings(int changed) {
    Dictionary d;
    for (int i = 0; i < 40; ++i)
        d["settingKey" + std::to_string(i)] = (i % 3 == 0) ? Value(true) : Value(i);
    d["copyrightText"] = "© Someone";
    d["settingKey7"] = changed;
    return d;
}

// Declared ahead of the suite in each benchmark that uses one, so the directory is already
// switched when the suite is fetched.
struct TempConfig {
    TempConfig() {
        // A writable array, because mkdtemp fills in the X's in place.
        char pattern[] = "/tmp/vt-bench-XXXXXX";
        path = mkdtemp(pattern);
        UserDefaults::setConfigDirectoryForTesting(path);
    }
    ~TempConfig() {
        UserDefaults::setConfigDirectoryForTesting(path);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void BM_Baseline_CopyDictionary(benchmark::State& state) {
    const Dictionary d = settings(0);
    for (auto _ : state) {
        Dictionary copy = d;
        benchmark::DoNotOptimize(copy);
    }
}

void BM_SetValues_Unchanged(benchmark::State& state) {
    TempConfig config;
    auto defaults = UserDefaults::suite("bench");
    const Dictionary d = settings(0);
    // Stored before timing starts, so the loop passes only values equal to those already set.
    defaults->setValues(d);
    defaults->synchronize();
    for (auto _ : state)
        defaults->setValues(d);
}

void BM_SetValues_OneChanged(benchmark::State& state) {
    TempConfig config;
    auto defaults = UserDefaults::suite("bench");
    const Dictionary a = settings(1), b = settings(2);
    int i = 0;
    // Odd calls pass `a`, even ones `b`, so from the second call on settingKey7 flips between 1
    // and 2.
    for (auto _ : state)
        defaults->setValues(++i % 2 ? a : b);
}

void BM_Baseline_WriteFsyncRename(benchmark::State& state) {
    TempConfig config;
    // Serialized once outside the loop, which leaves only file work in the timing.
    const Data bytes = writePlist(Value(settings(0)), PlistFormat::binary);
    const fs::path tmp = config.path / "raw.tmp", target = config.path / "raw.plist";
    for (auto _ : state) {
        // The rename takes the temporary name away, so each round creates the file anew.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::fsync(fd);
        ::close(fd);
        ::rename(tmp.c_str(), target.c_str());
    }
}

void BM_SaveWithSynchronize_OneChanged(benchmark::State& state) {
    TempConfig config;
    auto defaults = UserDefaults::suite("bench");
    const Dictionary a = settings(1), b = settings(2);
    int i = 0;
    for (auto _ : state) {
        defaults->setValues(++i % 2 ? a : b);
        // Inside the timed loop, so the figure includes the synchronize call; a failure marks the
        // run as an error.
        if (!defaults->synchronize()) state.SkipWithError("synchronize failed");
    }
}

} // namespace

BENCHMARK(BM_Baseline_CopyDictionary);
BENCHMARK(BM_SetValues_Unchanged);
BENCHMARK(BM_SetValues_OneChanged);
BENCHMARK(BM_Baseline_WriteFsyncRename)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveWithSynchronize_OneChanged)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
