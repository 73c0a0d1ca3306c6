// The viewfinder on a machine whose every core is kept busy by other
// processes, beside the same run without them: for the loaded half this
// program starts one busy loop per core. Each half measures
// - in this process, the default camera's frame road at 30 frames a second:
//   the main renderer's frame as the camera screen draws it (no depth), its
//   CPU time per frame split between the calling thread and the rest (the
//   frame band pool's workers), its wall time, and the sensor's frame;
// - the program started offscreen on its camera screen: its cores (CPU
//   seconds per second) over 10 s after 5 s, its busiest threads, and its
//   cores second by second from the start, so that a burst shows where it
//   falls.
// Goals: the renderer's CPU per frame loaded no more than 1.3 x idle, and
// the viewfinder (the program) at most one core, loaded or not.

#include "bench/viewfinder/CameraScreenHost.h"
#include "bench/viewfinder/DualCamera.h"
#include "bench/viewfinder/ProgramCpu.h"
#include "core/RenderData.h"
#include "imaging/Renderer.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/VirtualSensor.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Parallel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFps = 30;

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double loadAverage() {
    double l = 0;
    std::ifstream("/proc/loadavg") >> l;
    return l;
}

/// One busy loop per core in processes of their own, ended with this object
/// (or with this process).
class BusyCores {
public:
    explicit BusyCores(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;)
                    asm volatile("");
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyCores() {
        for (const pid_t pid : pids_)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_)
            ::waitpid(pid, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> pids_;
};

struct Road {
    double renderer = 0, caller = 0, sensor = 0; // CPU seconds per frame
    double rendererWall = 0;                     // median wall seconds per frame
};

Road frameRoad(int frames) {
    const capture::CaptureDevicePtr camera = backDualCamera();
    dispatch::ScopedManualScheduler scheduler;
    CameraScreenHost host;
    Renderer renderer(&host);
    scheduler->runUntilIdle();
    capture::VirtualSensor::FrameRequest request;
    Road road;
    std::vector<double> walls;
    auto next = Clock::now();
    for (int i = -10; i < frames; ++i) { // ten frames to warm up
        const double p0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        auto rendered = camera->sensor().renderFrame(request);
        const double p1 = seconds(CLOCK_PROCESS_CPUTIME_ID), t1 = seconds(CLOCK_THREAD_CPUTIME_ID);
        const auto w1 = Clock::now();
        RenderData data;
        data.sampleBuffer = rendered.sampleBuffer;
        data.cropType = CropType::crop_4x3;
        renderer.frameTimerFired();
        renderer.renderFrame(data);
        scheduler->runUntilIdle();
        const auto w2 = Clock::now();
        const double p2 = seconds(CLOCK_PROCESS_CPUTIME_ID), t2 = seconds(CLOCK_THREAD_CPUTIME_ID);
        if (i >= 0) {
            road.sensor += p1 - p0;
            road.renderer += p2 - p1;
            road.caller += t2 - t1;
            walls.push_back(std::chrono::duration<double>(w2 - w1).count());
        }
        next += std::chrono::microseconds(int(1e6 / kFps));
        std::this_thread::sleep_until(next);
    }
    road.sensor /= frames;
    road.renderer /= frames;
    road.caller /= frames;
    std::sort(walls.begin(), walls.end());
    road.rendererWall = walls[walls.size() / 2];
    return road;
}

struct ProgramRun {
    double cores = 0;                                  // over 10 s after 5 s
    std::vector<std::pair<double, std::string>> busiest; // its threads, most first
    std::vector<double> bySecond;                      // from the start
};

ProgramRun programRun() {
    ProgramRun run;
    programcpu::RunningProgram program(VANTORELLE_PROGRAM);
    if (program.pid <= 0) return run;
    constexpr int settle = 5, window = 10;
    std::vector<std::map<std::string, double>> readings{programcpu::threadTimes(program.pid)};
    std::vector<Clock::time_point> times{Clock::now()};
    for (int s = 1; s <= settle + window; ++s) {
        std::this_thread::sleep_until(times[0] + std::chrono::seconds(s));
        readings.push_back(programcpu::threadTimes(program.pid));
        times.push_back(Clock::now());
    }
    for (std::size_t s = 1; s < readings.size(); ++s)
        run.bySecond.push_back(
            programcpu::total(programcpu::coresBetween(readings[s - 1], readings[s],
                                                       std::chrono::duration<double>(times[s] - times[s - 1]).count())));
    const auto cores = programcpu::coresBetween(
        readings[settle], readings.back(), std::chrono::duration<double>(times.back() - times[settle]).count());
    run.cores = programcpu::total(cores);
    for (const auto& [name, c] : cores)
        run.busiest.push_back({c, name});
    std::sort(run.busiest.rbegin(), run.busiest.rend());
    return run;
}

void printRoad(const char* half, const Road& r) {
    std::printf("  %-7s renderer %6.3f ms CPU a frame (caller %.3f, pool %.3f), %.3f ms wall, %.3f cores;"
                " sensor %.3f ms CPU a frame\n",
                half, r.renderer * 1e3, r.caller * 1e3, (r.renderer - r.caller) * 1e3, r.rendererWall * 1e3,
                r.renderer * kFps, r.sensor * 1e3);
}

void printProgram(const char* half, const ProgramRun& run) {
    std::printf("  %-7s %6.3f cores;", half, run.cores);
    for (std::size_t i = 0; i < run.busiest.size() && i < 4; ++i)
        std::printf(" %s %.3f%s", run.busiest[i].second.c_str(), run.busiest[i].first, i < 3 ? "," : "");
    std::printf("\n          by second from the start:");
    for (const double c : run.bySecond)
        std::printf(" %.2f", c);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const int cores = int(std::thread::hardware_concurrency());
    const int programRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    const int frames = 300;
    std::printf("Viewfinder under load: %d cores, the frame band pool %d threads, load %.1f at the start\n", cores,
                gpu::Device::systemDefault()->frameBandPool()->threadCount(), loadAverage());

    const Road idle = frameRoad(frames);
    std::vector<ProgramRun> idleRuns;
    for (int i = 0; i < programRuns; ++i)
        idleRuns.push_back(programRun());
    Road loaded;
    std::vector<ProgramRun> loadedRuns;
    double load = 0;
    {
        BusyCores busy(cores);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        loaded = frameRoad(frames);
        for (int i = 0; i < programRuns; ++i)
            loadedRuns.push_back(programRun());
        load = loadAverage();
    }

    std::printf("the frame road in this process, %d frames at %.0f a second:\n", frames, kFps);
    printRoad("idle", idle);
    printRoad("loaded", loaded);
    std::printf("the program on its camera screen (%d busy loops beside it when loaded; load %.1f at the end):\n",
                cores, load);
    for (const auto& run : idleRuns)
        printProgram("idle", run);
    for (const auto& run : loadedRuns)
        printProgram("loaded", run);
    double worst = 0;
    for (const auto& run : loadedRuns)
        worst = std::max(worst, run.cores);
    std::printf("renderer CPU a frame loaded / idle: %.2f (goal <= 1.3); loaded renderer %.3f cores,"
                " the busiest loaded program %.3f cores (goal <= 1)\n",
                loaded.renderer / idle.renderer, loaded.renderer * kFps, worst);
    return 0;
}
