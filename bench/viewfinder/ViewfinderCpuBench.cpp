// What the running viewfinder costs in CPU: the program started offscreen
// with a private home and left on its camera screen (no photo taken), its
// CPU time over 10 s per second of wall time (cores), split by thread name;
// beside it, in this process, the same camera's frame road at 30 frames a
// second: the sensor's frame, the main renderer's frame, and the baseline,
// one frame's copies (its planes and one RGBA picture), each as CPU time
// per second. What the program spends beyond sensor and renderer is the
// interface and the rest of the frame road.

#include "bench/viewfinder/CameraScreenHost.h"
#include "bench/viewfinder/DualCamera.h"
#include "bench/viewfinder/ProgramCpu.h"
#include "core/RenderData.h"
#include "imaging/Renderer.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/capture/VirtualSensor.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/gpu/Parallel.h"
#include "platform/media/HalfFloat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFps = 30;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Split {
    double sensor = 0, renderer = 0, plainRenderer = 0, copies = 0; // CPU seconds per frame
};

/// The default camera's frame road in this process for `frames` frames at
/// 30 a second: CPU time per frame of the sensor, the renderer (with the
/// frame's depth, so with the portrait pass, and without, as the program's
/// camera screen draws it) and the copies.
Split frameRoad(int frames) {
    const capture::CaptureDevicePtr camera = backDualCamera();
    dispatch::ScopedManualScheduler scheduler;
    CameraScreenHost host, plainHost;
    Renderer renderer(&host), plain(&plainHost);
    scheduler->runUntilIdle();
    capture::VirtualSensor::FrameRequest request;
    request.wantsDepth = true;
    std::vector<std::uint8_t> planes, rgba(std::size_t(1920) * 1440 * 4), rgbaCopy(rgba.size());
    Split s;
    auto next = Clock::now();
    for (int i = -10; i < frames; ++i) { // ten frames to warm up
        const double c0 = cpuSeconds();
        auto rendered = camera->sensor().renderFrame(request);
        const double c1 = cpuSeconds();
        RenderData data;
        data.sampleBuffer = rendered.sampleBuffer;
        data.depthData =
            rendered.depthData ? rendered.depthData->converting(media::PixelFormat::depthFloat16) : nullptr;
        data.depthThreshold = 1.0f;
        data.cropType = CropType::crop_4x3;
        renderer.frameTimerFired();
        renderer.renderFrame(data);
        scheduler->runUntilIdle();
        const double c2 = cpuSeconds();
        {
            RenderData flat = data;
            flat.depthData = nullptr;
            plain.frameTimerFired();
            plain.renderFrame(flat);
            scheduler->runUntilIdle();
        }
        const double c2b = cpuSeconds();
        {
            const auto& image = data.sampleBuffer->imageBuffer();
            media::PixelBufferLock lock(*image, media::LockFlags::readOnly);
            const std::size_t luma = image->bytesPerRowOfPlane(0) * image->heightOfPlane(0);
            const std::size_t chroma = image->bytesPerRowOfPlane(1) * image->heightOfPlane(1);
            planes.resize(luma + chroma);
            std::memcpy(planes.data(), image->baseAddressOfPlane(0), luma);
            std::memcpy(planes.data() + luma, image->baseAddressOfPlane(1), chroma);
            std::memcpy(rgbaCopy.data(), rgba.data(), rgba.size());
        }
        const double c3 = cpuSeconds();
        if (i >= 0) {
            s.sensor += c1 - c0;
            s.renderer += c2 - c1;
            s.plainRenderer += c2b - c2;
            s.copies += c3 - c2b;
        }
        next += std::chrono::microseconds(int(1e6 / kFps));
        std::this_thread::sleep_until(next);
    }
    s.sensor /= frames;
    s.renderer /= frames;
    s.plainRenderer /= frames;
    s.copies /= frames;
    return s;
}

} // namespace

int main() {
    const auto cores = programcpu::programCores(VANTORELLE_PROGRAM, 5, 10);
    const Split split = frameRoad(150);
    std::printf("Viewfinder CPU, %d threads, load %.1f\n", gpu::parallelThreadCount(), [] {
        double l = 0;
        std::ifstream("/proc/loadavg") >> l;
        return l;
    }());
    std::printf("the program offscreen on its camera screen, 10 s (cores = CPU s per s):\n");
    std::vector<std::pair<double, std::string>> byCost;
    for (const auto& [name, c] : cores)
        byCost.push_back({c, name});
    std::sort(byCost.rbegin(), byCost.rend());
    for (const auto& [c, name] : byCost)
        if (c >= 0.005) std::printf("  %-32s %6.3f\n", name.c_str(), c);
    const double program = programcpu::total(cores);
    std::printf("  %-32s %6.3f  (goal <= 1)\n", "whole program", program);
    const double copies = split.copies * kFps;
    std::printf("the frame road in this process at %.0f frames a second (cores):\n", kFps);
    std::printf("  baseline: one frame's copies      %6.3f  (%.2f ms a frame)\n", copies, split.copies * 1e3);
    std::printf("  sensor frame                      %6.3f  (%.2f ms, %.1f x baseline)\n",
                split.sensor * kFps, split.sensor * 1e3, split.sensor / split.copies);
    std::printf("  main renderer frame, portrait on  %6.3f  (%.2f ms, %.1f x baseline)\n",
                split.renderer * kFps, split.renderer * 1e3, split.renderer / split.copies);
    std::printf(
        "  main renderer frame, no depth     %6.3f  (%.2f ms, %.1f x baseline; as the program draws)\n",
        split.plainRenderer * kFps, split.plainRenderer * 1e3, split.plainRenderer / split.copies);
    const double rest = program - (split.sensor + split.plainRenderer) * kFps;
    std::printf("  program less sensor and renderer  %6.3f  (interface and the rest of the frame road)\n",
                rest);
    std::printf("whole program / baseline: %.1f\n", program / copies);
    return 0;
}
