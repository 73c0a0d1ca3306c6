// Frame and photo rendering of the default back camera, on one core.
//
// Figures: the steady frame path (expose, noise, balance, encode into a
// pooled 420f buffer plus the depth map) against the 33 ms frame budget and
// against a plain copy of the same working image (memory-bound baseline);
// a frame after the lens moved (defocus rebuilt); a full-size photo frame.

#include "platform/capture/CaptureInput.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/DeviceDiscoverySession.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/capture/VirtualSensor.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/media/DepthData.h"
#include "platform/media/PixelBuffer.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>

using namespace capture;

namespace {

CaptureDevicePtr backWide() {
    return DeviceDiscoverySession::defaultDevice(DeviceType::builtInWideAngleCamera, MediaType::video,
                                                 DevicePosition::back);
}

// Holds exposure, focus and white balance still so every frame is a steady one.
void holdStill(CaptureDevice& d) {
    d.lockForConfiguration();
    d.setExposureModeCustom(media::MediaTime::makeWithSeconds(1.0 / 60, 1000000000), 200);
    d.setFocusModeLocked(0.9f);
    d.setWhiteBalanceModeLocked(CaptureDevice::currentWhiteBalanceGains());
    d.unlockForConfiguration();
}

VirtualSensor::FrameRequest viewfinderRequest() {
    VirtualSensor::FrameRequest r;
    r.pixelFormat = media::PixelFormat::yuv420BiPlanarFullRange;
    r.wantsDepth = true;
    r.depthFiltered = true;
    return r;
}

void BM_SteadyFrame(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0))); // 1: the one-core figure; more: the program's
    auto d = backWide();
    holdStill(*d);
    auto request = viewfinderRequest();
    d->sensor().renderFrame(request); // warm: scene, pools
    for (auto _ : state) {
        auto frame = d->sensor().renderFrame(request);
        benchmark::DoNotOptimize(frame.sampleBuffer);
    }
    auto dims = d->activeFormat()->videoDimensions();
    state.counters["budget_ms"] = 1000.0 / 30;
    state.SetLabel(std::to_string(dims.width) + "x" + std::to_string(dims.height) +
                   " 420f + depth, threads " + std::to_string(state.range(0)));
}

void BM_BaselineCopyOfWorkingImage(benchmark::State& state) {
    cv::setNumThreads(1);
    auto dims = backWide()->activeFormat()->videoDimensions();
    cv::Mat src(dims.height, dims.width, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5)), dst;
    for (auto _ : state) {
        src.copyTo(dst);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_FrameAfterLensMoved(benchmark::State& state) {
    cv::setNumThreads(1);
    auto d = backWide();
    holdStill(*d);
    auto request = viewfinderRequest();
    d->sensor().renderFrame(request);
    float lens = 0.5f;
    for (auto _ : state) {
        lens = lens == 0.5f ? 0.8f : 0.5f;
        d->lockForConfiguration();
        d->setFocusModeLocked(lens);
        d->unlockForConfiguration();
        auto frame = d->sensor().renderFrame(request);
        benchmark::DoNotOptimize(frame.sampleBuffer);
    }
}

/// FNV-1a of a pixel buffer's rows, so that two builds can be compared for
/// the photos they make.
std::uint64_t fingerprint(const media::PixelBufferPtr& buffer, std::uint64_t h = 1469598103934665603ull) {
    if (!buffer) return h;
    media::PixelBufferLock lock(*buffer, media::LockFlags::readOnly);
    const std::size_t rowBytes = std::size_t(buffer->width()) * media::bytesPerPixelOf(buffer->pixelFormat());
    for (std::size_t y = 0; y < std::size_t(buffer->height()); ++y) {
        const auto* row = static_cast<const std::uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow();
        for (std::size_t i = 0; i < rowBytes; ++i)
            h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

void BM_FullResolutionPhoto(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0))); // photos are made on every core there is
    auto d = backWide();
    holdStill(*d);
    d->sensor().renderFrame(viewfinderRequest());
    VirtualSensor::PhotoRequest request;
    request.dimensions = d->activeFormat()->supportedMaxPhotoDimensions().front();
    request.wantsProcessed = true;
    request.wantsDepth = true;
    request.wantsMatte = true;
    std::uint64_t print = 0;
    for (auto _ : state) {
        auto photo = d->sensor().renderPhoto(request);
        benchmark::DoNotOptimize(photo.processed);
        if (print == 0) {
            print = fingerprint(photo.processed);
            if (photo.depthData) print = fingerprint(photo.depthData->depthDataMap(), print);
            if (photo.matte) print = fingerprint(photo.matte->mattingImage(), print);
        }
    }
    std::printf("  photo fingerprint (threads %d): %016llx\n", int(state.range(0)),
                (unsigned long long)print);
    state.SetLabel(std::to_string(request.dimensions.width) + "x" +
                   std::to_string(request.dimensions.height) + " BGRA + depth + matte, threads " +
                   std::to_string(state.range(0)));
    state.counters["goal_ms"] = 300;
}

} // namespace

BENCHMARK(BM_BaselineCopyOfWorkingImage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SteadyFrame)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1)
    ->Arg(16)
    ->MinTime(2.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameAfterLensMoved)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FullResolutionPhoto)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4)->Arg(16)->MinTime(2.0);

int main(int argc, char** argv) {
    dispatch::ScopedManualScheduler scheduler;
    DeviceRegistry::shared();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf(
        "frame budget: %.1f ms at 30 fps; goal for the steady frame: under %.1f ms on one core; photo goal: "
        "under 300 ms\n",
        1000.0 / 30, 1000.0 / 30 / 4);
    return 0;
}
