// What one viewfinder frame costs: the main renderer's pass chain for one
// 1920 x 1440 frame of the simulated camera with every pass on (planar to
// RGBA, portrait with depth, clipping warnings, focus peaking, present to a
// 1179 x 1572 drawable), the loupe renderer, and the luma histogram. Each
// figure is printed beside a baseline measured in the same run: a plain copy
// of the same bytes. The summary at the end gives medians and the heap
// allocations of a warm frame.

#include "AllocationCounter.h"
#include "bench/viewfinder/DualCamera.h"
#include "core/RenderData.h"
#include "core/TextureCache.h"
#include "imaging/HistogramCalculator.h"
#include "imaging/Renderer.h"
#include "imaging/RendererHostView.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/capture/VirtualSensor.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/ImageSobel.h"
#include "platform/gpu/Parallel.h"
#include "platform/gpu/Texture.h"
#include "platform/media/HalfFloat.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

// Gathers milliseconds per text name in samples() through timed(), and once the cases have run
// main() reads medians back by those same names, so a name spelled differently in the two places
// reads as 0 there. The renderer, pass and filter cases each build a Rig on this fixed-size host,
// while the frame itself comes from cameraFrame() and is rendered once per process. Setup stays
// outside the timed bodies, and the baseline cases use the same timing path so that their figures
// can serve as divisors.
class Host : public RendererHostView {
public:
    Host(double w, double h) : frame_{0, 0, w, h} {}
    Rect hostFrame() const override { return frame_; }
    void addSublayer(std::shared_ptr<gpu::DrawableLayer>) override {}
    void setContentScaleFactor(double) override {}
    double screenScale() const override { return 3; }
    double screenNativeScale() const override { return 3; }

private:
    Rect frame_;
};

/// One frame of the default profile's dual camera (it delivers depth), with
/// its depth as half-float metres and the depth at the frame's centre.
struct Frame {
    RenderData data;
};

// Built on the first call and kept for the life of the process, so references into it stay valid
// in every case.
const Frame& cameraFrame() {
    static const Frame frame = [] {
        Frame f;
        const capture::CaptureDevicePtr camera = backDualCamera();
        capture::VirtualSensor::FrameRequest request;
        request.wantsDepth = true;
        capture::VirtualSensor::Frame rendered;
        // Each round overwrites the one before, so only the twentieth frame is kept.
        for (int i = 0; i < 20; ++i)
            rendered = camera->sensor().renderFrame(request);
        f.data.sampleBuffer = rendered.sampleBuffer;
        // Half floats let BM_Pass wrap the map directly as an r16Float texture. Without depth the
        // pointer stays null and depthThreshold keeps its default.
        f.data.depthData =
            rendered.depthData ? rendered.depthData->converting(media::PixelFormat::depthFloat16) : nullptr;
        if (f.data.depthData) {
            const auto& map = f.data.depthData->depthDataMap();
            media::PixelBufferLock lock(*map, media::LockFlags::readOnly);
            // The halving comes first, so the offset is a whole number of rows, counted in bytes
            // because a row may be padded. The column is then indexed in 16-bit elements.
            const auto* row =
                static_cast<const std::uint8_t*>(map->baseAddress()) + map->height() / 2 * map->bytesPerRow();
            f.data.depthThreshold =
                media::halfToFloat(reinterpret_cast<const std::uint16_t*>(row)[map->width() / 2]);
        }
        f.data.cropType = CropType::crop_4x3;
        return f;
    }();
    return frame;
}

// Being an ordered map, it makes the summary table come out sorted by name.
std::map<std::string, std::vector<double>>& samples() {
    static std::map<std::string, std::vector<double>> s;
    return s;
}

// Hands the library its own clock reading in seconds, so a case using this must be registered with
// UseManualTime. A body of 4.2 ms is stored as 4.2 in samples() and reported as 0.0042.
template <class F> void timed(benchmark::State& state, const std::string& name, F&& body) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        // Stored after the second clock reading, so growth of the vector is not part of the
        // figure.
        samples()[name].push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
}

/// A renderer set up as the viewfinder's, warmed by one frame.
struct Rig {
    // Members are built in this order and destroyed in reverse: the scheduler and the host exist
    // before the renderer that is given the host's address, and outlive it.
    dispatch::ScopedManualScheduler scheduler;
    Host host;
    Renderer renderer;
    // A copy, so the loupe's change of cropType does not reach the shared frame.
    RenderData data = cameraFrame().data;

    // Sizes are in points at scale 3: 393 x 524 gives the 1179 x 1572 drawable, and the loupe's
    // 200 x 200 gives 600 x 600.
    explicit Rig(bool loupe) : host(loupe ? 200 : 393, loupe ? 200 : 524), renderer(&host) {
        if (loupe) {
            renderer.isZoomActive.setIfChanged(true);
            data.cropType = CropType::crop_1x1;
        } else {
            renderer.isClippingWarningActive.setIfChanged(true);
            renderer.isFocusPeakingActive.setIfChanged(true);
        }
        // With a manual scheduler queued work runs only when asked, so anything pending from setup
        // is drained before the first draw.
        scheduler->runUntilIdle();
        draw();
        scheduler->runUntilIdle(); // the layer refit after the first quad
        draw();
    }
    // One timer tick and one render. The scheduler is not run here, so work queued to it during a
    // timed draw stays out of the figure.
    void draw() {
        renderer.frameTimerFired();
        renderer.renderFrame(data);
    }
};

/// FNV-1a of a picture's pixels, row by row, so that two builds can be
/// compared for the frames they show.
std::uint64_t fingerprint(const cv::Mat& pixels) {
    std::uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < pixels.rows; ++y) {
        // Rows are addressed one by one because a matrix may have padding between them, which must
        // not enter the hash. Only pixel bytes count: 1920 RGBA pixels make 7680 bytes.
        const std::uint8_t* row = pixels.ptr(y);
        for (std::size_t i = 0; i < std::size_t(pixels.cols) * pixels.elemSize(); ++i)
            h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

// Draws one more frame on a rig that has already been through the timed loop, so first-use
// allocations are behind it.
void printWarmFrame(const char* name, Rig& rig) {
    allocation_counter::start();
    rig.draw();
    // Counting ends before the printing and the texture mapping below, whose own allocations would
    // otherwise be added.
    allocation_counter::stop();
    std::printf("  warm %s frame: %zu heap allocations, %zu bytes\n", name, allocation_counter::allocations(),
                allocation_counter::bytes());
    // May be null when nothing has been presented; the shown fingerprint is then printed as 0.
    const auto shown = rig.renderer.metalLayer()->presentedFrame();
    gpu::Texture::Mapping output(*rig.renderer.outputTexture());
    std::printf("  %s frame fingerprints: output %016llx, shown %016llx\n", name,
                (unsigned long long)fingerprint(output.mat()),
                shown ? (unsigned long long)fingerprint(shown->pixels()) : 0ull);
}

void BM_MainRendererFrame(benchmark::State& state) {
    Rig rig(false);
    timed(state, "main renderer, whole frame", [&] { rig.draw(); });
    printWarmFrame("main", rig);
}

void BM_LoupeRendererFrame(benchmark::State& state) {
    Rig rig(true);
    timed(state, "loupe renderer, whole frame", [&] { rig.draw(); });
    printWarmFrame("loupe", rig);
}

/// Each pass of the main renderer alone, on its own command buffer.
void BM_Pass(benchmark::State& state, const std::string& name) {
    // The rig has already drawn two full frames, so the passes below work on textures the renderer
    // has set up and filled.
    Rig rig(false);
    auto& cache = sharedTextureCache();
    const auto& image = rig.data.sampleBuffer->imageBuffer();
    // Plane 0 holds one luma byte per pixel, plane 1 interleaved pairs of chroma bytes, hence the
    // one- and two-channel formats.
    auto luma = cache.texture(image, 0, gpu::PixelFormat::r8Unorm);
    auto chroma = cache.texture(image, 1, gpu::PixelFormat::rg8Unorm);
    // Relies on the camera having delivered depth, since depthData is dereferenced here.
    auto depth = cache.texture(rig.data.depthData->depthDataMap(), 0, gpu::PixelFormat::r16Float);
    // On the threads the renderer's own queue uses.
    auto queue = rig.renderer.device()->makeCommandQueue();
    queue->setBandPool(rig.renderer.device()->frameBandPool());
    auto& r = rig.renderer;
    const auto output = r.outputTexture();
    // The figure covers making the command buffer, encoding and committing. The name must equal
    // one of the strings below; any other leaves ok false and the case is reported as an error.
    timed(state, "pass: " + name, [&] {
        auto cb = queue->makeCommandBuffer();
        bool ok = false;
        // Declared outside the branch so that the drawable lives until the buffer that renders
        // into its texture has been committed.
        gpu::DrawablePtr drawable;
        if (name == "planar to RGBA") ok = r.encodePlanarToRgba(*cb, luma, chroma);
        if (name == "portrait") ok = r.encodePortrait(*cb, output, depth, rig.data.depthThreshold);
        if (name == "clipping warnings") ok = r.encodeClippingWarnings(*cb, luma, output);
        if (name == "focus peaking") ok = r.encodeFocusPeaking(*cb, luma, output);
        if (name == "present") {
            drawable = r.metalLayer()->nextDrawable();
            if (drawable) {
                // The render pass has to point at this drawable's texture before the present pass
                // is encoded.
                r.configureRenderPass(drawable->texture());
                ok = r.encodePresent(*cb, output);
            }
        }
        // This marks the case as failed but does not leave the body: the commit still runs and
        // timed() still stores the sample.
        if (!ok) state.SkipWithError("pass not encoded");
        cb->commit();
    });
}

/// The platform filters inside the passes, alone.
void BM_Filter(benchmark::State& state, const std::string& name) {
    Rig rig(false);
    auto& cache = sharedTextureCache();
    auto luma = cache.texture(rig.data.sampleBuffer->imageBuffer(), 0, gpu::PixelFormat::r8Unorm);
    auto device = rig.renderer.device();
    // Unlike BM_Pass, this queue is not given the frame band pool, so a filter's time cannot
    // simply be subtracted from that of its pass.
    auto queue = device->makeCommandQueue();
    const auto& r = rig.renderer;
    // Takes the renderer's own sigma, so the cost follows any change to the portrait blur.
    gpu::ImageGaussianBlur blur(device, Renderer::portraitBlurSigma);
    blur.setEdgeMode(gpu::EdgeMode::clamp);
    gpu::ImageSobel sobel(device);
    sobel.setEdgeMode(gpu::EdgeMode::clamp);
    auto edges = device->makeTexture(gpu::TextureDescriptor::texture2D(
        gpu::PixelFormat::r8Unorm, r.outputTexture()->width(), r.outputTexture()->height()));
    gpu::ImageLanczosScale lanczos(device);
    // Scales by 10 about the picture's centre. The offsets are -8640 and -6480, so the centre
    // stays put: 960 * 10 - 8640 = 960 and 720 * 10 - 6480 = 720.
    lanczos.setScaleTransform(gpu::ScaleTransform{10, 10, (1920 - 19200) * 0.5, (1440 - 14400) * 0.5});
    timed(state, "filter: " + name, [&] {
        auto cb = queue->makeCommandBuffer();
        bool ok = false;
        if (name == "Gaussian blur") ok = blur.encode(*cb, r.outputTexture(), r.blurTexture());
        if (name == "Sobel") ok = sobel.encode(*cb, luma, edges);
        if (name == "Lanczos x10") ok = lanczos.encode(*cb, r.outputTexture(), r.zoomTexture());
        if (!ok) state.SkipWithError("filter not encoded");
        cb->commit();
    });
}

void BM_CopyFrameBytes(benchmark::State& state) {
    const auto& image = cameraFrame().data.sampleBuffer->imageBuffer();
    media::PixelBufferLock lock(*image, media::LockFlags::readOnly);
    // Bytes per row include any padding, so the baseline copies whole planes as they lie in
    // memory.
    const std::size_t lumaBytes = image->bytesPerRowOfPlane(0) * image->heightOfPlane(0);
    const std::size_t chromaBytes = image->bytesPerRowOfPlane(1) * image->heightOfPlane(1);
    // Allocated and zero-filled before timing, so the loop does not pay for first touching the
    // memory.
    std::vector<std::uint8_t> target(lumaBytes + chromaBytes);
    timed(state, "baseline: copy of the frame's planes", [&] {
        std::memcpy(target.data(), image->baseAddressOfPlane(0), lumaBytes);
        std::memcpy(target.data() + lumaBytes, image->baseAddressOfPlane(1), chromaBytes);
        // Keeps the compiler from dropping copies whose result is never read.
        benchmark::DoNotOptimize(target.data());
    });
}

void BM_CopyOutputBytes(benchmark::State& state) {
    // 1920 * 1440 * 4 is 11,059,200 bytes. Both vectors are filled here, so their pages are in
    // place before the loop.
    std::vector<std::uint8_t> source(std::size_t(1920) * 1440 * 4, 7), target(source.size());
    timed(state, "baseline: copy of the RGBA picture's bytes", [&] {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    });
}

void BM_Histogram(benchmark::State& state) {
    const auto& sample = *cameraFrame().data.sampleBuffer;
    timed(state, "histogram of the luma plane", [&] {
        // The result is made and released inside the body, so both are part of the histogram's
        // cost.
        auto h = HistogramCalculator::shared()->calculateLumaHistogram(sample);
        benchmark::DoNotOptimize(h.data());
    });
}

// The divisor for the histogram, which works on the same plane.
void BM_ReadLumaBytes(benchmark::State& state) {
    const auto& image = cameraFrame().data.sampleBuffer->imageBuffer();
    media::PixelBufferLock lock(*image, media::LockFlags::readOnly);
    const std::size_t bytes = image->bytesPerRowOfPlane(0) * image->heightOfPlane(0);
    std::vector<std::uint8_t> target(bytes);
    timed(state, "baseline: copy of the luma plane", [&] {
        std::memcpy(target.data(), image->baseAddressOfPlane(0), bytes);
        benchmark::DoNotOptimize(target.data());
    });
}

// Takes a copy because sorting would disturb the stored order. With an even count it returns the
// upper of the two middle values: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double fastest(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_CopyFrameBytes)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOutputBytes)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
// The string selects the branch in BM_Pass and, with "pass: " before it, is the key main() looks
// up, so all three must change together.
BENCHMARK_CAPTURE(BM_Pass, planar, std::string("planar to RGBA"))
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, portrait, std::string("portrait"))
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, clipping, std::string("clipping warnings"))
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, peaking, std::string("focus peaking"))
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, present, std::string("present"))
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
// These strings must match the comparisons in BM_Filter. Their results appear in the table but not
// in the sum of passes.
BENCHMARK_CAPTURE(BM_Filter, gaussian, std::string("Gaussian blur"))
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, sobel, std::string("Sobel"))
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, lanczos, std::string("Lanczos x10"))
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainRendererFrame)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoupeRendererFrame)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLumaBytes)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Renders the shared frame up front, so that its cost does not fall into the setup of
    // whichever case runs first.
    cameraFrame();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Looking up a missing name inserts an empty entry and gives 0, as happens for a case filtered
    // out on the command line. The table below is printed before the first lookup, so no such
    // empty rows show in it.
    auto m = [](const std::string& name) { return median(samples()[name]); };
    std::printf("\nViewfinder, %d threads, the renderer's passes on %d (ms)   median  fastest\n",
                gpu::parallelThreadCount(), gpu::Device::systemDefault()->frameBandPool()->threadCount());
    for (const auto& [name, values] : samples())
        std::printf("  %-45s %8.3f %8.3f\n", name.c_str(), median(values), fastest(values));
    // Adds medians of passes run on separate command buffers, so it need not equal the whole
    // frame's median.
    const double passes = m("pass: planar to RGBA") + m("pass: portrait") + m("pass: clipping warnings") +
                          m("pass: focus peaking") + m("pass: present");
    std::printf("  %-45s %8.3f\n", "sum of the main passes", passes);
    std::printf(
        "main renderer %.2f ms (goal < 12), loupe %.2f ms (goal < 8), together %.2f of the 33 ms tick\n",
        m("main renderer, whole frame"), m("loupe renderer, whole frame"),
        m("main renderer, whole frame") + m("loupe renderer, whole frame"));
    std::printf("main renderer / copy of the RGBA bytes: %.2f (goal <= 3)\n",
                m("main renderer, whole frame") / m("baseline: copy of the RGBA picture's bytes"));
    // The same pass is set against the size of what it reads and then of what it writes.
    std::printf(
        "planar to RGBA / copy of the frame's planes: %.2f (goal <= 3); / copy of the RGBA bytes: %.2f\n",
        m("pass: planar to RGBA") / m("baseline: copy of the frame's planes"),
        m("pass: planar to RGBA") / m("baseline: copy of the RGBA picture's bytes"));
    std::printf("histogram %.3f ms (goal < 1), %.2f x a copy of the luma plane\n",
                m("histogram of the luma plane"),
                m("histogram of the luma plane") / m("baseline: copy of the luma plane"));
    return 0;
}
