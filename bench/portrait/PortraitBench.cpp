// The depth-of-field render against a plain Gaussian blur of the same image
// at the render's largest radius (sigma = radius / 2), both measured here:
// the preview at screen size (1170 × 877 of a 4032 × 3024 photo) and the
// full-size render, at f/0.5 (the widest blur) and f/4.5 (the default), and
// a zoomed page's preview at half the photo's size (a zoom past the screen
// size renders at the zoomed scale, up to the full size).
// Previews blur the screen-size image and distance that the effect makes once
// per photo, in memory it keeps between them; the full-size render resamples
// the distance itself.

#include "MediaBrowser/DepthOfField.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

namespace {

using MediaBrowser::DepthOfField;

constexpr int photoWidth = 4032, photoHeight = 3024;

const cv::Mat& photo() {
    static const cv::Mat image = [] {
        cv::Mat m(photoHeight, photoWidth, CV_8UC4);
        cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::GaussianBlur(m, m, cv::Size(), 3);
        return m;
    }();
    return image;
}

const cv::Mat& distance() {
    static const cv::Mat d = [] {
        cv::Mat disparity(photoHeight / 4, photoWidth / 4, CV_32FC1);
        for (int y = 0; y < disparity.rows; ++y)
            for (int x = 0; x < disparity.cols; ++x) {
                const double dx = x - disparity.cols / 2.0, dy = y - disparity.rows / 2.0;
                disparity.at<float>(y, x) =
                    dx * dx + dy * dy < 200.0 * 200.0 ? 1.0f : 0.2f + 0.3f * y / disparity.rows;
            }
        return DepthOfField::focusDistance(disparity, DepthOfField::MaskKind::disparity);
    }();
    return d;
}

const cv::Mat& preview() {
    static const cv::Mat p = [] {
        cv::Mat m;
        cv::resize(photo(), m, cv::Size(1170, 877), 0, 0, cv::INTER_AREA);
        return m;
    }();
    return p;
}

const cv::Mat& zoomed() {
    static const cv::Mat z = [] {
        cv::Mat m;
        cv::resize(photo(), m, cv::Size(photoWidth / 2, photoHeight / 2), 0, 0, cv::INTER_AREA);
        return m;
    }();
    return z;
}

const cv::Mat& zoomedDistance() {
    static const cv::Mat d = DepthOfField::distanceAt(distance(), zoomed().size());
    return d;
}

const cv::Mat& previewDistance() {
    static const cv::Mat d = DepthOfField::distanceAt(distance(), preview().size());
    return d;
}

double scaleOf(const cv::Mat& image) {
    return static_cast<double>(image.cols) / photoWidth;
}

void render(benchmark::State& state, const cv::Mat& image, double aperture) {
    // Previews also keep their scratch memory from one aperture to the next;
    // the save renders once, with memory of its own.
    const bool isPreview = &image == &preview();
    // A zoomed preview keeps its distance at its size while the dial turns.
    const cv::Mat& delta = isPreview             ? previewDistance()
                           : &image == &zoomed() ? zoomedDistance()
                                                 : distance();
    DepthOfField::Workspace memory;
    for (auto _ : state)
        benchmark::DoNotOptimize(DepthOfField::render(image, delta, aperture, scaleOf(image), photoHeight,
                                                      isPreview ? &memory : nullptr));
}

void gaussian(benchmark::State& state, const cv::Mat& image, double aperture) {
    const double sigma = scaleOf(image) * DepthOfField::maximumRadius(aperture, photoHeight) / 2;
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(image, out, cv::Size(), sigma, sigma);
        benchmark::DoNotOptimize(out.data);
    }
}

BENCHMARK_CAPTURE(render, preview_f0_5, preview(), 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gaussian, preview_f0_5_baseline, preview(), 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render, preview_f4_5, preview(), 4.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gaussian, preview_f4_5_baseline, preview(), 4.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render, zoomed_half_f0_5, zoomed(), 0.5)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(gaussian, zoomed_half_f0_5_baseline, zoomed(), 0.5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(render, zoomed_half_f4_5, zoomed(), 4.5)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(gaussian, zoomed_half_f4_5_baseline, zoomed(), 4.5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(render, full_f0_5, photo(), 0.5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(gaussian, full_f0_5_baseline, photo(), 0.5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(render, full_f4_5, photo(), 4.5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(gaussian, full_f4_5_baseline, photo(), 4.5)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
