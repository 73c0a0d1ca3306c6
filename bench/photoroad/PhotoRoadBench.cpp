// The photo road from a delivered 4032×3024 photo with depth and matte to a
// file in the photo library, stage by stage, against encoding the same pixels
// alone with libjpeg-turbo and libheif in the same run; and a burst of 20
// shutter presses on the simulated camera with the peak memory it takes; and
// the processed companion of a ProRAW + HEIC photo against libheif alone.

#include "bench/BareLibheif.h"
#include "CameraRig.h"
#include "core/Camera.h"
#include "core/CameraController.h"
#include "core/Settings.h"
#include "imaging/PhotoCaptureDelegate.h"
#include "imaging/PhotoCaptureDelegateMaker.h"
#include "imaging/PhotoWriter.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/image/HeicEncoderSettings.h"
#include "platform/image/ImageDestination.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"

#include <benchmark/benchmark.h>
#include <libheif/heif.h>
#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// The delivered buffer is landscape. Turned upright it is 3024 wide and 4032 high, and
// roadAgainstEncoder writes those swapped numbers out in its MetadataParameters, so a change here
// must be made there as well.
constexpr int kW = 4032, kH = 3024;
constexpr float kQuality = 0.99f; // the app's encoding at the default "imageQuality" 3

using Ms = std::chrono::duration<double, std::milli>;

double msSince(std::chrono::steady_clock::time_point t0) {
    return Ms(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its own copy, so the callers' samples keep their order and back() still gives the latest
// one. With an even count it takes the upper of the two middle values: of 10 samples v[5], the
// sixth smallest. No samples give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// CPU time of every thread of the process so far.
double processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User and system time are added; 2 s and 500,000 µs come to 2,500 ms. Several busy threads
    // add up, so a difference of two readings can exceed the wall time between them.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// On Linux ru_maxrss is the process's high-water mark in kilobytes. It never falls, so a reading
// also covers whatever ran earlier in the same process.
long peakRssKB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

using benchrig::BenchSettings;

// Photo-like pixels: smooth light, detail at every scale, edges and grain.
media::PixelBufferPtr photoPixels() {
    // Built on the first call and then shared by every benchmark, so the road and the bare
    // encoders work from one picture. The seed fixes only the circles; cv::randn draws from
    // OpenCV's own generator.
    static const media::PixelBufferPtr buffer = [] {
        std::mt19937 rng(7);
        cv::Mat acc(kH, kW, CV_32FC3, cv::Scalar(0, 0, 0));
        // Each octave doubles the grid and weakens its contrast. Octave 0 is 4 x 3 cells with a
        // deviation of 70, octave 7 is 512 x 384 cells with about 1.4. Stretched to full size, a
        // cell shrinks from 1008 pixels across to about 8.
        for (int octave = 0; octave < 8; ++octave) {
            const int cells = 4 << octave;
            cv::Mat grid(std::max(2, cells * kH / kW), cells, CV_32FC3);
            cv::randn(grid, cv::Scalar::all(0), cv::Scalar::all(70.0 / std::pow(2.0, octave * 0.8)));
            cv::Mat up;
            cv::resize(grid, up, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
            acc += up;
        }
        // The octaves vary around zero, so the mean brightness (in blue, green, red order) is
        // added while the sum is still float. The conversion to bytes below clips what falls
        // outside 0 to 255.
        acc += cv::Scalar(150, 140, 120);
        cv::Mat bgr;
        acc.convertTo(bgr, CV_8UC3);
        // Centres lie inside the picture but radii reach 300, so some discs run over the border,
        // where OpenCV clips them.
        std::uniform_int_distribution<int> px(0, kW - 1), py(0, kH - 1), r(20, 300), c(0, 255);
        for (int i = 0; i < 120; ++i)
            cv::circle(bgr, {px(rng), py(rng)}, r(rng), cv::Scalar(c(rng), c(rng), c(rng)), cv::FILLED,
                       cv::LINE_AA);
        cv::Mat grain(kH, kW, CV_8UC3);
        cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(0.8));
        cv::add(bgr, grain, bgr, cv::noArray(), CV_8UC3);
        auto out = media::PixelBuffer::create(kW, kH, media::PixelFormat::bgra32, {64, 64});
        media::PixelBufferLock lock(*out);
        cv::Mat dst = out->planeMat();
        // OpenCV keeps the destination's storage when size and type already match, which is how
        // the pixels land in the buffer. With another size or channel count it would allocate a
        // new matrix and leave the buffer unfilled.
        cv::cvtColor(bgr, dst, cv::COLOR_BGR2BGRA);
        return out;
    }();
    return buffer;
}

// A smooth bump of disparity over a 4:3 map: 1.7 at the centre (384, 288), about 0.75 at 200
// pixels from it, where the exponent is -1, and close to 0.2 in the corners.
media::DepthDataPtr depthData() {
    auto map = media::PixelBuffer::create(768, 576, media::PixelFormat::disparityFloat32);
    media::PixelBufferLock lock(*map);
    cv::Mat m = map->planeMat();
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<float>(y, x) =
                0.2f + 1.5f * std::exp(-((x - 384.f) * (x - 384.f) + (y - 288.f) * (y - 288.f)) / 40000.f);
    return media::DepthData::create(map);
}

media::PortraitEffectsMattePtr matte() {
    auto b = media::PixelBuffer::create(2016, 1512, media::PixelFormat::oneComponent8);
    media::PixelBufferLock lock(*b);
    cv::Mat m = b->planeMat();
    // The circle paints only its own area, so the background has to be cleared first.
    m.setTo(0);
    cv::circle(m, {1008, 756}, 500, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    return media::PortraitEffectsMatte::create(b);
}

// The pixel buffer is the shared one from photoPixels(), while the depth map and matte are built
// anew on each call. The benchmarks therefore call this before their timed loops.
capture::CapturePhoto deliveredPhoto() {
    capture::CapturePhoto::Contents c;
    c.pixelBuffer = photoPixels();
    c.previewPixelBuffer = media::PixelBuffer::create(200, 150, media::PixelFormat::bgra32);
    c.depthData = depthData();
    c.portraitEffectsMatte = matte();
    foundation::Dictionary exif{{"ExposureTime", 0.008},
                                {"FNumber", 1.78},
                                {"ISOSpeedRatings", foundation::Array{64}},
                                {"LensModel", "back triple camera 6.86mm f/1.78"},
                                {"SubjectArea", foundation::Array{2009, 1502, 2208, 1327}},
                                {"PixelXDimension", kW},
                                {"PixelYDimension", kH}};
    // Orientation 6 means the picture is shown after a quarter turn clockwise, the same turn
    // uprightPixels() makes for the bare encoders. The two must agree for both sides to encode the
    // same picture.
    c.metadata = {{"{Exif}", exif},
                  {"{TIFF}", foundation::Dictionary{{"Make", "Merrowfield"}, {"Model", "Platform"}}},
                  {"{MakerApple}", foundation::Dictionary{{"8", 1}}},
                  {"Orientation", 6}};
    return capture::CapturePhoto(std::move(c));
}

using benchrig::BenchLibrary;

// Lets a benchmark block until photos have reached their completion callback. The callbacks hold a
// plain pointer to this object, so it must outlive every delegate that was given them.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    int completed = 0;
    // n is the total since the Waiter was made, not a number of further photos. A completion that
    // came before the call counts too, because the predicate is tested before sleeping.
    void wait(int n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return completed >= n; });
    }
    PhotoCaptureCallbacks callbacks() {
        PhotoCaptureCallbacks c;
        c.completed = [this](std::int64_t) {
            // Notifying under the lock matters: the waiting thread cannot leave wait(), and then
            // destroy this object, while notify_all() is still running.
            std::lock_guard lock(m);
            ++completed;
            cv.notify_all();
        };
        return c;
    }
};

// The same upright pixels the road writes, for the bare encoders.
const cv::Mat& uprightPixels() {
    // Rotated once into a matrix that owns its pixels, so it stays valid after the buffer's lock
    // ends with this lambda.
    static const cv::Mat m = [] {
        media::PixelBufferLock lock(*photoPixels(), media::LockFlags::readOnly);
        cv::Mat out;
        cv::rotate(photoPixels()->planeMat(), out, cv::ROTATE_90_CLOCKWISE);
        return out;
    }();
    return m;
}

std::size_t turboAlone() {
    const cv::Mat& p = uprightPixels();
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The row pitch is passed in bytes, and the X in BGRX makes the encoder ignore the fourth
    // byte. A null output pointer lets the library allocate the result, hence tjFree below. The
    // quality is a whole percentage: 0.99 becomes 99.
    tjCompress2(h, p.data, p.cols, static_cast<int>(p.step[0]), p.rows, TJPF_BGRX, &out, &size, TJSAMP_420,
                static_cast<int>(std::lround(kQuality * 100)), 0);
    tjFree(out);
    tjDestroy(h);
    return size;
}

std::size_t libheifAlone() {
    return benchheif::encode(uprightPixels(), static_cast<int>(std::lround(kQuality * 100)),
                             &image::HeicEncoderSettings::chosen())
        .size();
}

// Builds a delegate as a capture would get it, with the completion going to the given Waiter. The
// Waiter is taken by reference and must live until that completion has come.
std::shared_ptr<PhotoCaptureDelegate>
makeDelegate(MediaType format, BenchLibrary& lib, const std::shared_ptr<Settings>& settings, Waiter& waiter) {
    CaptureData data;
    // Every delegate here gets the same ID; the Waiter counts completions and ignores the ID it is
    // handed.
    data.uniqueID = 1;
    data.format = format;
    data.crop = CropType::crop_4x3;
    data.colorSpace = CaptureColorSpace::displayP3;
    // The same constant sets the bare encoders' quality. If the two differed, the ratio would
    // compare different amounts of encoding work.
    data.quality = kQuality;
    sensors::Location where;
    where.coordinate = {-33.86, 151.21};
    where.horizontalAccuracy = 5;
    where.verticalAccuracy = 5;
    where.timestamp = std::chrono::system_clock::now();
    data.location = where;
    PhotoCaptureDelegate::Services services;
    services.settings = settings;
    services.library = lib.library;
    return PhotoCaptureDelegate::create(data, waiter.callbacks(), services);
}

// One photo down the whole road (delivery to the library's completion),
// then the bare encoder on the same pixels, alternately, so a busy machine
// slows both alike; and each stage on its own.
void roadAgainstEncoder(benchmark::State& state, MediaType format, std::size_t (*bare)()) {
    BenchLibrary lib;
    auto settings = std::make_shared<BenchSettings>();
    const capture::CapturePhoto photo = deliveredPhoto();
    // Called for its side effect: it builds the rotated copy now, so that the first timed bare()
    // does not pay for it.
    uprightPixels();
    auto output = capture::PhotoOutput::create();
    std::vector<double> road, base, ratio;
    std::map<std::string, std::vector<double>> stages;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bare();
        base.push_back(msSince(t0));

        // A new Waiter starts at 0, so wait(1) means this iteration's photo. It is declared before
        // the delegate and so is destroyed after it.
        Waiter waiter;
        auto delegate = makeDelegate(format, lib, settings, waiter);
        t0 = std::chrono::steady_clock::now();
        delegate->didFinishProcessingPhoto(*output, photo, std::nullopt);
        // The road's time ends at the library's completion, not when the delegate's call returns,
        // so the save is included.
        waiter.wait(1);
        road.push_back(msSince(t0));
        // Each road time is divided by the bare time taken just before it, so a slow spell on the
        // machine affects both. The reported ratio is the median of these quotients, which need
        // not equal road_ms / bare_ms.
        ratio.push_back(road.back() / base.back());

        // The stages one by one, outside the timed road.
        Waiter stageWaiter;
        auto d = makeDelegate(format, lib, settings, stageWaiter);
        t0 = std::chrono::steady_clock::now();
        auto metadata =
            d->updateMetadata(photo.metadata(), MetadataParameters{1, 3024, 4032, std::nullopt}, true);
        stages["metadata"].push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        auto rendered = d->renderImage(photo);
        // renderImage() also prepares the photo's metadata, so the time measured for that just
        // above is taken off: 52 ms with 2 ms of metadata counts as 50 ms. The metadata stage must
        // therefore be timed first.
        stages["render"].push_back(msSince(t0) - stages["metadata"].back());
        t0 = std::chrono::steady_clock::now();
        // Only the buffer is moved out; rendered.metadata is still needed by writeImage() below.
        auto bitmap = bitmapOfRenderedBuffer(std::move(rendered.buffer), d->outputColorSpace());
        stages["bitmap"].push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        // Depth is processed for the bitmap's final size, so this stage cannot come before the
        // bitmap.
        auto depth = d->processDepth(photo, bitmap->width(), bitmap->height());
        stages["depth"].push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        auto matteImage = d->processPortraitMatte(photo);
        stages["matte"].push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        auto file = d->writeImage(*bitmap, rendered.metadata,
                                  format == MediaType::jpg ? image::kUTTypeJPEG : image::kUTTypeHEIC, depth,
                                  matteImage);
        stages["encode"].push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        d->savePhoto(std::move(*file), false);
        // The completion is awaited so that the stage covers the whole save and no save runs on
        // into the next iteration's timings.
        stageWaiter.wait(1);
        stages["save"].push_back(msSince(t0));
    }
    // The results to read are these counters. The time the framework reports per iteration also
    // contains the bare encode and the separate stages.
    state.counters["road_ms"] = median(road);
    state.counters["bare_ms"] = median(base);
    state.counters["ratio"] = median(ratio);
    for (const auto& [name, values] : stages)
        state.counters[name + "_ms"] = median(values);
}

// Photos one after another as the photo output delivers them: each photo's
// callback returns once its file is written and handed to the library, so
// the library's save of one photo runs while the next is rendered and
// encoded. Time per photo from the first delivery to the last photo in the
// library, against the bare encoder on the same pixels in the same run.
void roadRunAgainstEncoder(benchmark::State& state, MediaType format, std::size_t (*bare)()) {
    constexpr int kRun = 5;
    BenchLibrary lib;
    auto settings = std::make_shared<BenchSettings>();
    const capture::CapturePhoto photo = deliveredPhoto();
    uprightPixels();
    auto output = capture::PhotoOutput::create();
    std::vector<double> perPhoto, base, ratio, cpu;
    for (auto _ : state) {
        std::vector<double> bareTimes;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            bare();
            bareTimes.push_back(msSince(t0));
        }
        // The median of three encodes serves as the base for the whole run of five photos, so one
        // disturbed encode does not shift the ratio.
        base.push_back(median(bareTimes));
        Waiter waiter;
        // The delegates are made before the clock starts, and the vector keeps all of them alive
        // until the iteration ends, after the last completion.
        std::vector<std::shared_ptr<PhotoCaptureDelegate>> delegates;
        for (int i = 0; i < kRun; ++i)
            delegates.push_back(makeDelegate(format, lib, settings, waiter));
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = processCpuMs();
        for (auto& d : delegates)
            d->didFinishProcessingPhoto(*output, photo, std::nullopt);
        waiter.wait(kRun);
        // The wall time of the whole run is shared out: 1,500 ms for five photos is 300 ms each.
        // Saves that overlap the next photo's encoding are thus not counted twice.
        perPhoto.push_back(msSince(t0) / kRun);
        cpu.push_back((processCpuMs() - cpu0) / kRun);
        ratio.push_back(perPhoto.back() / base.back());
    }
    state.counters["run_per_photo_ms"] = median(perPhoto);
    // Every thread's CPU per photo (the bare encoder's is about its time):
    // what a busy machine has to find besides the encoder's own.
    state.counters["run_cpu_per_photo_ms"] = median(cpu);
    state.counters["bare_ms"] = median(base);
    state.counters["ratio"] = median(ratio);
}

void BM_Jpeg_RunVsTurbojpeg(benchmark::State& state) {
    roadRunAgainstEncoder(state, MediaType::jpg, turboAlone);
}

void BM_Jpeg_RoadVsTurbojpeg(benchmark::State& state) {
    roadAgainstEncoder(state, MediaType::jpg, turboAlone);
}
void BM_Heic_RoadVsLibheif(benchmark::State& state) {
    roadAgainstEncoder(state, MediaType::heic, libheifAlone);
}

// The processed photo of a ProRAW + HEIC capture, which the platform encodes
// itself: its file data against libheif alone with the same encoder settings,
// alternately in the same run.
void BM_HeicCompanion_RoadVsLibheif(benchmark::State& state) {
    capture::CapturePhoto::Contents c;
    c.codec = capture::CodecType::hevc;
    c.codecQuality = kQuality;
    c.fileType = capture::FileType::heic;
    // The source stays landscape, with Orientation 6 in the metadata, while libheifAlone() encodes
    // the turned copy. Both hold 4032 x 3024 = 12,192,768 pixels.
    c.encodedSource = photoPixels();
    c.metadata = deliveredPhoto().metadata();
    c.metadata["ProfileName"] = "Display P3";
    const capture::CapturePhoto photo(std::move(c));
    uprightPixels();
    std::vector<double> road, base, ratio;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(libheifAlone());
        base.push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        auto file = photo.fileDataRepresentation();
        road.push_back(msSince(t0));
        // Without file data the benchmark is marked as failed and left at once, so no medians are
        // reported from a partial set.
        if (!file) return state.SkipWithError("no companion file");
        state.counters["file_MB"] = file->size() / 1e6;
        ratio.push_back(road.back() / base.back());
    }
    state.counters["road_ms"] = median(road);
    state.counters["bare_ms"] = median(base);
    state.counters["ratio"] = median(ratio);
}

// 20 shutter presses as fast as they come on the simulated camera (12 MP
// JPEG): every photo must reach the library.
void BM_Burst(benchmark::State& state) {
    for (auto _ : state) {
        BenchLibrary lib;
        benchrig::SimulatedCamera camera(lib, MediaType::jpg);
        // Gives the viewfinder a moment to start, so that its start-up is not timed with the first
        // press.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        const long rssBefore = peakRssKB();
        const auto t0 = std::chrono::steady_clock::now();
        const int presses = static_cast<int>(state.range(0));
        for (int i = 0; i < presses; ++i)
            camera.press();
        camera.waitForCaptures();
        const double seconds = msSince(t0) / 1000;

        auto collections = lib.library->fetchAssetCollections(
            photos::AssetCollectionType::smartAlbum, photos::AssetCollectionSubtype::smartAlbumUserLibrary);
        const auto assets = lib.library->fetchAssets(*collections.firstObject());
        const std::size_t saved = assets.count();
        // The size is read from the first saved photo only; with an empty library both size
        // counters are left out.
        if (auto first = assets.firstObject()) {
            state.counters["photo_width"] = first->pixelWidth();
            state.counters["photo_height"] = first->pixelHeight();
        }
        state.counters["saved"] = static_cast<double>(saved);
        state.counters["lost"] = camera.lost;
        state.counters["seconds"] = seconds;
        // Counts photos that arrived, not presses: 20 saved in 8 s give 2.5 per second.
        state.counters["photos_per_s"] = saved / seconds;
        state.counters["peak_rss_MB"] = peakRssKB() / 1024.0;
        state.counters["rss_before_MB"] = rssBefore / 1024.0;
        // One photo missing, say 19 of 20, turns the result into an error; the counters above are
        // set beforehand.
        if (saved != static_cast<std::size_t>(presses)) state.SkipWithError("photos lost in the burst");
    }
}

// The iteration counts are fixed because each one adds a single sample to the medians: ten here,
// then six, then three for the HEIC benchmarks.
BENCHMARK(BM_Jpeg_RoadVsTurbojpeg)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Jpeg_RunVsTurbojpeg)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_Heic_RoadVsLibheif)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeicCompanion_RoadVsLibheif)->Unit(benchmark::kMillisecond)->Iterations(3);
// Each run builds its own library and camera, so one iteration is a whole burst. The single press
// runs before the 20, and since the peak memory figure never falls, the second run's rss_before_MB
// includes the first.
BENCHMARK(BM_Burst)->ArgName("presses")->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
