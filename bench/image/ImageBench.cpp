// Writing a 12-megapixel photo: our destinations against the bare encoders
// on the same pixels, measured in the same run, and the HEIC encoder
// settings against x265's defaults (time, size, quality).

#include "bench/BareLibheif.h"
#include "platform/image/Bitmap.h"
#include "platform/image/HeicEncoderSettings.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"

#include <benchmark/benchmark.h>
#include <libheif/heif.h>
#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>

namespace {

using namespace image;
using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

// Builds one synthetic photo, gives the same pixels to the image destinations and to the bare
// encoders, and reports time, size and PSNR as benchmark counters. photo() holds the BGRA matrix
// that the bare encoders and psnr() read, and photoBitmap() the Bitmap made from it for the
// destinations; both are built on first use, so a benchmark must touch them before it starts a
// clock. comparePair() times the two sides back to back for the destination benchmarks, while
// BM_HeicSettings() encodes with libheif alone and decodes the result to judge its quality.
constexpr int kW = 4032, kH = 3024;
constexpr double kQuality = 0.9;

// Something with the statistics of a photo: smooth light, detail at every
// scale, hard edges and sensor grain. (Flat test patterns compress far too well.)
const cv::Mat& photo() {
    static const cv::Mat m = [] {
        // This seed governs only the shapes drawn further down; the cv::randn calls draw from
        // OpenCV's own generator.
        std::mt19937 rng(12);
        cv::Mat acc(kH, kW, CV_32FC3, cv::Scalar(0, 0, 0));
        for (int octave = 0; octave < 8; ++octave) {
            // The grid doubles each octave and keeps the photo's 4:3 shape, so its cells stay
            // square: octave 0 is 4 x 3 cells of 1008 pixels, octave 7 is 512 x 384. The amplitude
            // falls as the detail gets finer, from a deviation of 70 at octave 0 to 70 / 16 = 4.4
            // at octave 5.
            const int cells = 4 << octave;
            cv::Mat grid(std::max(2, cells * kH / kW), cells, CV_32FC3);
            cv::randn(grid, cv::Scalar::all(0), cv::Scalar::all(70.0 / std::pow(2.0, octave * 0.8)));
            cv::Mat up;
            cv::resize(grid, up, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
            acc += up;
        }
        for (int y = 0; y < kH; ++y) {
            cv::Vec3f* row = acc.ptr<cv::Vec3f>(y);
            // The light is added to noise of mean zero, in BGR order: (200, 170, 120) in the top
            // row, nearly (80, 110, 140) in the bottom one.
            const float t = float(y) / kH; // sky to ground
            for (int x = 0; x < kW; ++x)
                row[x] += cv::Vec3f(200 - 120 * t, 170 - 60 * t, 120 + 20 * t);
        }
        cv::Mat out;
        // Summed in float until here, because the octaves go below zero and above 255; the
        // conversion rounds and clips to 0..255 instead of wrapping.
        acc.convertTo(out, CV_8UC3);
        std::uniform_int_distribution<int> px(0, kW - 1), py(0, kH - 1), r(20, 300), c(0, 255);
        // Odd turns draw circles with smoothed edges, even turns rectangles with hard ones, 60 of
        // each. Shapes may run past the border, where OpenCV clips them.
        for (int i = 0; i < 120; ++i) {
            const cv::Scalar colour(c(rng), c(rng), c(rng));
            if (i % 2)
                cv::circle(out, {px(rng), py(rng)}, r(rng), colour, cv::FILLED, cv::LINE_AA);
            else
                cv::rectangle(out, cv::Rect(px(rng), py(rng), r(rng), r(rng)), colour, cv::FILLED);
        }
        // Grain goes on after the shapes, so that their flat fills carry it too; without it those
        // areas would cost an encoder almost nothing.
        cv::Mat grain(kH, kW, CV_8UC3);
        cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(0.8));
        cv::add(out, grain, out, cv::noArray(), CV_8UC3);
        cv::Mat bgra;
        // Four bytes a pixel is what the readers of photo() count on: TJPF_BGRX in turboAlone(),
        // bgra8 in photoBitmap() and the 4 * x index in psnr().
        cv::cvtColor(out, bgra, cv::COLOR_BGR2BGRA);
        return bgra;
    }();
    return m;
}

const Bitmap& photoBitmap() {
    // The view takes the row length from the matrix's own step, not from kW * 4, so the rows are
    // found wherever OpenCV puts them.
    static const Bitmap b =
        *Bitmap::copying(PixelView{kW, kH, photo().step[0], photo().data, PixelFormat::bgra8},
                         BitmapLayout::bgrx8, ColorSpace::displayP3());
    return b;
}

// Built anew for every write, so its cost is part of the destination's time. It also carries the
// quality: kQuality goes in as 0.9 here and reaches the bare encoders as 90, so a change to the
// constant moves both sides.
Dictionary fullMetadata() {
    return {
        {kCGImagePropertyExifDictionary,
         Dictionary{
             {kCGImagePropertyExifExposureTime, 0.008},
             {kCGImagePropertyExifFNumber, 1.78},
             {kCGImagePropertyExifISOSpeedRatings, Array{Value(64)}},
             {kCGImagePropertyExifDateTimeOriginal, "2024:05:01 12:34:56"},
             {kCGImagePropertyExifDateTimeDigitized, "2024:05:01 12:34:56"},
             {kCGImagePropertyExifOffsetTimeOriginal, "+02:00"},
             {kCGImagePropertyExifLensModel, "back triple camera 6.86mm f/1.78"},
             {kCGImagePropertyExifLensSpecification, Array{Value(2.2), Value(9.0), Value(1.78), Value(2.8)}},
             {kCGImagePropertyExifSubjectArea, Array{Value(2009), Value(1502), Value(2208), Value(1327)}},
             {kCGImagePropertyExifPixelXDimension, kW},
             {kCGImagePropertyExifPixelYDimension, kH},
             {kCGImagePropertyExifWhiteBalance, 0},
             {kCGImagePropertyExifFlash, 16},
             {kCGImagePropertyExifCustomRendered, 8}}},
        {kCGImagePropertyTIFFDictionary, Dictionary{{kCGImagePropertyTIFFMake, "Merrowfield"},
                                                    {kCGImagePropertyTIFFModel, "Test Phone 15 Pro"},
                                                    {kCGImagePropertyTIFFSoftware, "Vantorelle v1.0"},
                                                    {kCGImagePropertyTIFFDateTime, "2024:05:01 12:34:56"},
                                                    {kCGImagePropertyTIFFCopyright, "© 2024 Ada Lovelace"},
                                                    {kCGImagePropertyTIFFOrientation, 1}}},
        {kCGImagePropertyGPSDictionary, Dictionary{{kCGImagePropertyGPSLatitude, 33.86},
                                                   {kCGImagePropertyGPSLatitudeRef, "S"},
                                                   {kCGImagePropertyGPSLongitude, 151.21},
                                                   {kCGImagePropertyGPSLongitudeRef, "E"},
                                                   {kCGImagePropertyGPSAltitude, 12.0},
                                                   {kCGImagePropertyGPSDOP, 5.0},
                                                   {kCGImagePropertyGPSTimeStamp, "2024:05:01 10:34:56"},
                                                   {kCGImagePropertyGPSImgDirection, 271.25},
                                                   {kCGImagePropertyGPSImgDirectionRef, "T"}}},
        {kCGImagePropertyMakerAppleDictionary,
         Dictionary{{"31", 1}, {"8", Array{Value(-0.5), Value(0.9), Value(0.1)}}}},
        {kCGImagePropertyOrientation, 1},
        {kCGImageDestinationLossyCompressionQuality, kQuality}};
}

// A smooth bump in half floats: 0.2 + 1.5 = 1.7 at the centre (384, 288), about 0.75 at 200 pixels
// from it, since exp(-40000 / 40000) = 0.37, and close to 0.2 in the corners.
AuxiliaryDataInfo disparity() {
    const int w = 768, h = 576;
    AuxiliaryDataInfo info;
    info.data.resize(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            _Float16 v = static_cast<_Float16>(
                0.2 + 1.5 * std::exp(-((x - 384.0) * (x - 384.0) + (y - 288.0) * (y - 288.0)) / 40000.0));
            // The buffer holds bytes, so each value is copied in as two of them. Rows are packed
            // without padding, which the description must match: 768 * 2 = 1536 bytes per row.
            std::memcpy(&info.data[(y * w + x) * 2], &v, 2);
        }
    info.dataDescription = {
        {kAuxiliaryDataDescriptionWidth, w},
        {kAuxiliaryDataDescriptionHeight, h},
        {kAuxiliaryDataDescriptionBytesPerRow, w * 2},
        {kAuxiliaryDataDescriptionPixelFormat, static_cast<long long>(PixelFormat::disparity16)}};
    return info;
}

// A filled disc of radius 500 around the centre, 255 inside and 0 outside, at exactly half the
// photo's width and height. One byte a pixel, so a row is 2016 bytes.
AuxiliaryDataInfo matte() {
    const int w = 2016, h = 1512;
    AuxiliaryDataInfo info;
    info.data.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            info.data[y * w + x] = (x - 1008) * (x - 1008) + (y - 756) * (y - 756) < 500 * 500 ? 255 : 0;
    info.dataDescription = {
        {kAuxiliaryDataDescriptionWidth, w},
        {kAuxiliaryDataDescriptionHeight, h},
        {kAuxiliaryDataDescriptionBytesPerRow, w},
        {kAuxiliaryDataDescriptionPixelFormat, static_cast<long long>(PixelFormat::oneComponent8)}};
    return info;
}

foundation::Data writeWithDestination(const char* type, bool auxiliaries) {
    auto dst = ImageDestination::createWithData(type, 1);
    dst->addImage(photoBitmap(), fullMetadata());
    if (auxiliaries) {
        // Both maps are made once, during the first write that asks for them; that write's time
        // includes making them, which the median over the iterations keeps out of the reported
        // figure.
        static const AuxiliaryDataInfo d = disparity(), m = matte();
        dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, d);
        dst->addAuxiliaryDataInfo(AuxiliaryDataType::portraitEffectsMatte, m);
    }
    std::string error;
    // Ends the whole run, because a failed write returned as a result would enter the medians as a
    // fast, small file. The data is fetched only after finalize() has succeeded.
    if (!dst->finalize(&error)) {
        std::fprintf(stderr, "finalize failed: %s\n", error.c_str());
        std::abort();
    }
    return dst->data();
}

// The output pointer starts null, so TurboJPEG allocates the buffer itself and tjFree must release
// it. The compressor is created and destroyed in every call, so its set-up counts in the time, as
// creating the destination does on the other side.
std::size_t turboAlone() {
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, photo().data, kW, static_cast<int>(photo().step[0]), kH, TJPF_BGRX, &out, &size,
                TJSAMP_420, static_cast<int>(std::lround(kQuality * 100)), 0);
    tjFree(out);
    tjDestroy(h);
    return size;
}

// libheif on the same pixels: RGB in, its own conversion, nothing else.
std::vector<std::uint8_t> libheifAlone(const HeicEncoderSettings* settings) {
    // Settings may be null: BM_HeicSettings passes null for the run registered as x265_defaults.
    return benchheif::encode(photo(), static_cast<int>(std::lround(kQuality * 100)), settings);
}

// PSNR of the decoded file's RGB against the source.
double psnr(const std::vector<std::uint8_t>& heic) {
    heif_context* ctx = heif_context_alloc();
    // The context reads straight from the caller's vector, which therefore has to stay unchanged
    // until the context is freed below.
    heif_context_read_from_memory_without_copy(ctx, heic.data(), heic.size(), nullptr);
    heif_image_handle* h = nullptr;
    heif_context_get_primary_image_handle(ctx, &h);
    heif_image* img = nullptr;
    heif_decode_image(h, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    int stride = 0;
    const std::uint8_t* p = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
    double se = 0;
    for (int y = 0; y < kH; ++y) {
        const std::uint8_t* s = photo().ptr<std::uint8_t>(y);
        const std::uint8_t* d = p + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                // The decoded row is RGB in three bytes, the source BGRA in four, so the channel
                // order is reversed while indexing. For x = 10, red compares d[30] with s[42] and
                // blue d[32] with s[40]; alpha is never read.
                const double e = double(d[3 * x + c]) - s[4 * x + 2 - c];
                se += e * e;
            }
    }
    heif_image_release(img);
    heif_image_handle_release(h);
    heif_context_free(ctx);
    const double mse = se / (double(kW) * kH * 3);
    // A mean squared error of 6.5 gives about 40 dB, and each tenfold drop in error adds 10 dB.
    // Identical pixels give an error of zero and so infinity.
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// One reading means nothing by itself, since the steady clock's epoch is arbitrary; only the
// difference of two is used.
struct Clock {
    // seconds; cpu counts every thread of the process and of the HEIC
    // encoder helpers it has waited for
    double wall = 0, cpu = 0;
    static Clock now() {
        rusage u{}, c{};
        getrusage(RUSAGE_SELF, &u);
        getrusage(RUSAGE_CHILDREN, &c);
        auto tv = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
        return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                tv(u.ru_utime) + tv(u.ru_stime) + tv(c.ru_utime) + tv(c.ru_stime)};
    }
    Clock operator-(const Clock& o) const { return {wall - o.wall, cpu - o.cpu}; }
};

// Takes a copy, so the caller's order survives the sort. An even count yields the upper of the two
// middle values: index 15 of 30, index 3 of 6. Empty input gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Ours and the bare encoder alternately in every iteration, so a machine
// busy with other work slows both alike; medians of the pairs' ratios.
template <class Ours, class Base> void comparePair(benchmark::State& state, Ours ours, Base base) {
    // Both statics are built here, before the first reading; otherwise the first base() would be
    // charged with synthesising the photo.
    photo();
    photoBitmap();
    std::vector<double> wallRatio, cpuRatio, oursWall, baseWall, oursCPU, baseCPU;
    std::size_t oursSize = 0, baseSize = 0;
    for (auto _ : state) {
        Clock t0 = Clock::now();
        baseSize = base();
        Clock t1 = Clock::now();
        oursSize = ours();
        Clock t2 = Clock::now();
        const Clock b = t1 - t0, o = t2 - t1;
        baseWall.push_back(b.wall * 1e3), oursWall.push_back(o.wall * 1e3);
        baseCPU.push_back(b.cpu * 1e3), oursCPU.push_back(o.cpu * 1e3);
        // The ratio is taken within each pair before the median: 110 ms against 100 ms is 1.1, and
        // still 1.1 if a busy spell doubles both. It may therefore differ from ours_ms / bare_ms.
        wallRatio.push_back(o.wall / b.wall), cpuRatio.push_back(o.cpu / b.cpu);
    }
    state.counters["ours_ms"] = median(oursWall);
    state.counters["bare_ms"] = median(baseWall);
    state.counters["ratio"] = median(wallRatio);
    state.counters["ours_cpu_ms"] = median(oursCPU);
    state.counters["bare_cpu_ms"] = median(baseCPU);
    state.counters["cpu_ratio"] = median(cpuRatio);
    // Sizes come from the last iteration, in megabytes of 1,000,000 bytes.
    state.counters["ours_MB"] = oursSize / 1e6;
    state.counters["bare_MB"] = baseSize / 1e6;
}

void BM_Jpeg_DestinationVsTurbojpeg(benchmark::State& state) {
    // The bare encoder gets no maps in either case, so the aux:1 ratio includes the cost of
    // writing them.
    const bool aux = state.range(0) != 0;
    comparePair(
        state, [aux] { return writeWithDestination(kUTTypeJPEG, aux).size(); }, [] { return turboAlone(); });
}

void BM_Heic_DestinationVsLibheif(benchmark::State& state) {
    const bool aux = state.range(0) != 0;
    comparePair(
        state, [aux] { return writeWithDestination(kUTTypeHEIC, aux).size(); },
        [] { return libheifAlone(&HeicEncoderSettings::chosen()).size(); });
}

// One encode per setting: time, file size and PSNR against the source.
void BM_HeicSettings(benchmark::State& state, std::string preset, std::string tune) {
    photo();
    std::vector<std::uint8_t> file;
    // The last field is 0 in every run, also in the one that takes its preset and tune from
    // chosen().
    const HeicEncoderSettings s{preset, tune, 0};
    Clock spent;
    for (auto _ : state) {
        const Clock t0 = Clock::now();
        file = libheifAlone(preset.empty() ? nullptr : &s);
        // Overwritten each time, so only the last encode is reported; the registrations below ask
        // for just one.
        spent = Clock::now() - t0;
    }
    state.counters["wall_s"] = spent.wall;
    state.counters["cpu_s"] = spent.cpu;
    state.counters["MB"] = file.size() / 1e6;
    // Decoding and comparing happen after the timed loop and after the last clock reading.
    state.counters["PSNR_dB"] = psnr(file);
}

BENCHMARK(BM_Jpeg_DestinationVsTurbojpeg)
    ->ArgName("aux")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
// Fewer iterations than for JPEG; the count is fixed, so the library doesn't choose its own.
BENCHMARK(BM_Heic_DestinationVsLibheif)
    ->ArgName("aux")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK_CAPTURE(BM_HeicSettings, x265_defaults, std::string(), std::string())
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HeicSettings, chosen, HeicEncoderSettings::chosen().preset,
                  HeicEncoderSettings::chosen().tune)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The three ssim runs differ only in preset, and ultrafast_psnr differs from this one only in
// tune, so each effect can be read separately.
BENCHMARK_CAPTURE(BM_HeicSettings, ultrafast_ssim, std::string("ultrafast"), std::string("ssim"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HeicSettings, superfast_ssim, std::string("superfast"), std::string("ssim"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HeicSettings, faster_ssim, std::string("faster"), std::string("ssim"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HeicSettings, ultrafast_psnr, std::string("ultrafast"), std::string("psnr"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

// Its own main() lets the legend follow the results. The targets are only printed: missing them
// leaves the exit code at 0.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf(
        "\nratio = ours / bare encoder on the same pixels (wall time, medians of alternating pairs);\n"
        "targets: JPEG <= 1.2, HEIC <= 1.1. aux:1 adds a 768x576 disparity map and a 2016x1512 matte.\n");
    benchmark::Shutdown();
    return 0;
}
