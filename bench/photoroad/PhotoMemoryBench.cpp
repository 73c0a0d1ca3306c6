// Resident memory around a burst of 48 MP photos on the simulated camera:
// before the first press (viewfinder only), at the burst's peak, and 5 s
// after the last photo is in the library, per format. Each burst runs in a
// process of its own so one cannot leave memory to the next. Goals: the peak
// of 20 JPEGs at most 2,000 MB with every photo saved; 5 s after the last
// save at most 1.5 x the figure before the first press.

#include "CameraRig.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using benchrig::residentMB;
using Clock = std::chrono::steady_clock;

int runBurst(MediaType format, int presses) {
    benchrig::BenchLibrary library;
    benchrig::SimulatedCamera camera(library, format);
    // The viewfinder warms up: its pools fill and its first frames are metered.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double before = residentMB();

    std::atomic<bool> sampling{true};
    std::atomic<double> peak{before};
    std::thread sampler([&] {
        while (sampling.load()) {
            const double now = residentMB();
            if (now > peak.load()) peak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto t0 = Clock::now();
    for (int i = 0; i < presses; ++i)
        camera.press();
    camera.waitForCaptures();
    const double burstSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double atLastSave = residentMB();
    // When the footprint is back within 1.5 x, sampled every 50 ms for 5 s.
    double backAfter = -1, after = atLastSave;
    const auto saved = Clock::now();
    while (Clock::now() - saved < std::chrono::seconds(5)) {
        after = residentMB();
        if (backAfter < 0 && after <= 1.5 * before)
            backAfter = std::chrono::duration<double>(Clock::now() - saved).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    after = residentMB();
    sampling.store(false);
    sampler.join();

    const std::size_t count = library.photoCount();
    std::printf("%-5s %3d   %7.0f %8.0f %10.0f %9.0f   %5.2f x   %s   %3zu/%-3d %6.1f s\n",
                format == MediaType::jpg ? "JPEG" : "HEIC", presses, before, peak.load(), atLastSave, after,
                after / before,
                backAfter < 0 ? "  never" : (std::to_string(backAfter).substr(0, 4) + " s").c_str(), count,
                presses, burstSeconds);
    std::fflush(stdout);
    return count == std::size_t(presses) ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--burst") == 0)
        return runBurst(std::strcmp(argv[2], "heic") == 0 ? MediaType::heic : MediaType::jpg,
                        std::atoi(argv[3]));

    struct Scenario {
        const char* format;
        int presses;
    };
    const std::vector<Scenario> scenarios{{"heic", 3}, {"jpg", 3}, {"jpg", 20}};
    std::printf("48 MP photos on the simulated camera; resident memory in MB\n");
    std::printf(
        "format  N    before     peak  last save   after 5 s  after/before  back <=1.5x  saved   burst\n");
    std::fflush(stdout);
    int status = 0;
    for (const auto& s : scenarios) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/proc/self/exe", argv[0], "--burst", s.format, std::to_string(s.presses).c_str(),
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        int child = 0;
        ::waitpid(pid, &child, 0);
        if (!WIFEXITED(child) || WEXITSTATUS(child) != 0) status = 1;
    }
    std::printf("goals: peak of 20 <= 2000 MB with 20 of 20 saved; after 5 s <= 1.5 x before\n");
    return status;
}
