/*
 * Computes Sobel edge magnitudes row by row, keeping them squared for as long as possible. encode
 * turns colour sources to grey and spreads the rows over threads; each row gets its squared
 * magnitudes first and its bytes from a table of square roots afterwards. The first and last
 * columns go through a bounds-checked path, the rest through a plain loop that can be vectorised.
 * The same table serves the inverse question, which squared value first reaches a given level.
 */
#include "platform/gpu/ImageSobel.h"

#include "platform/gpu/Parallel.h"
#include "platform/gpu/VectorClones.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace gpu {

namespace {

// Magnitudes at or above 255 saturate, so a table of square roots below
// 255 squared replaces the per-pixel square root.
const std::vector<std::uint8_t>& sqrtTable() {
    // Built once, on first use, and thread-safe as a function-local static. Roots are rounded to
    // nearest, so the entries never decrease, which the binary search in
    // sobelSquaredMagnitudeReaching relies on.
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(255 * 255);
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = std::uint8_t(std::lround(std::sqrt(double(i))));
        return t;
    }();
    return table;
}

/// gx² + gy² of the columns 1 ... n - 2 of a row, plain arithmetic the
/// compiler vectorises; the square roots are looked up after.
GPU_VECTOR_CLONES void innerSquaredMagnitudes(const std::uint8_t* __restrict r0,
                                              const std::uint8_t* __restrict r1,
                                              const std::uint8_t* __restrict r2, std::int32_t* __restrict m,
                                              int n) {
    for (int x = 1; x < n - 1; ++x) {
        // Each gradient lies within 4 * 255 = 1020 either way, so the sum of squares is at most
        // 2080800 and fits the 32-bit result. A vertical edge from 0 to 10 gives gx = 40 and gy =
        // 0, hence 1600 and a magnitude of 40.
        const int gx = (r0[x + 1] + 2 * r1[x + 1] + r2[x + 1]) - (r0[x - 1] + 2 * r1[x - 1] + r2[x - 1]);
        const int gy = (r2[x - 1] + 2 * r2[x] + r2[x + 1]) - (r0[x - 1] + 2 * r0[x] + r0[x + 1]);
        m[x] = gx * gx + gy * gy;
    }
}

void sobelRows(const cv::Mat& src, cv::Mat& dst, int y0, int y1, EdgeMode mode) {
    const int w = src.cols;
    const int h = src.rows;
    thread_local std::vector<std::int32_t> magnitudes;
    magnitudes.resize(std::size_t(w));
    // Stands in for the rows above and below the picture; left empty in clamp mode, where row
    // returns the edge row instead.
    std::vector<std::uint8_t> zeros(mode == EdgeMode::clamp ? 0 : std::size_t(w), 0);
    auto row = [&](int y) -> const std::uint8_t* {
        if (y < 0 || y >= h) return mode == EdgeMode::clamp ? src.ptr(std::clamp(y, 0, h - 1)) : zeros.data();
        return src.ptr(y);
    };
    for (int y = y0; y < y1; ++y) {
        sobelSquaredMagnitudes(row(y - 1), src.ptr(y), row(y + 1), magnitudes.data(), w, mode);
        std::uint8_t* out = dst.ptr(y);
        for (int x = 0; x < w; ++x)
            out[x] = sobelMagnitude(magnitudes[x]);
    }
}

} // namespace

void sobelSquaredMagnitudes(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                            std::int32_t* squared, int w, EdgeMode mode) {
    if (w <= 0) return;
    auto at = [&](const std::uint8_t* r, int x) -> int {
        if (x < 0 || x >= w) return mode == EdgeMode::clamp ? r[std::clamp(x, 0, w - 1)] : 0;
        return r[x];
    };
    auto edge = [&](int x) {
        const int gx = (at(r0, x + 1) + 2 * at(r1, x + 1) + at(r2, x + 1)) -
                       (at(r0, x - 1) + 2 * at(r1, x - 1) + at(r2, x - 1));
        const int gy =
            (at(r2, x - 1) + 2 * at(r2, x) + at(r2, x + 1)) - (at(r0, x - 1) + 2 * at(r0, x) + at(r0, x + 1));
        squared[x] = gx * gx + gy * gy;
    };
    // Both ends need columns outside the row. A width of 1 is covered by this call alone, and a
    // width of 2 by the two edge calls without the inner loop.
    edge(0);
    if (w > 2) innerSquaredMagnitudes(r0, r1, r2, squared, w);
    if (w > 1) edge(w - 1);
}

std::uint8_t sobelMagnitude(std::int32_t squared) {
    // The comparison also guards the lookup, as the table ends at 255 * 255 - 1.
    return squared >= 255 * 255 ? 255 : sqrtTable()[std::size_t(squared)];
}

std::int32_t sobelSquaredMagnitudeReaching(int level) {
    if (level <= 0) return 0;
    // No squared magnitude gets this high, so a threshold above 255 is never met.
    if (level > 255) return std::numeric_limits<std::int32_t>::max();
    const auto& table = sqrtTable();
    // Finds the first entry not below the level. Level 2 gives 3, since the root of 2 rounds to 1
    // and that of 3 to 2; level 255 gives 64771, just past 254.5 squared. The last entry is 255,
    // so the search always finds one.
    return std::int32_t(std::lower_bound(table.begin(), table.end(), std::uint8_t(level)) - table.begin());
}

bool ImageSobel::encode(CommandBuffer& commandBuffer, const TexturePtr& source,
                        const TexturePtr& destination) {
    if (!source || !destination || destination->pixelFormat() != PixelFormat::r8Unorm) return false;
    if (source->pixelFormat() != PixelFormat::r8Unorm && source->pixelFormat() != PixelFormat::bgra8Unorm)
        return false;
    if (source->width() != destination->width() || source->height() != destination->height()) return false;
    const EdgeMode mode = edgeMode();
    // Held by pointer because the lambda is not mutable and could not write to a Mat captured by
    // value. Each encode has its own, so jobs do not share grey pixels.
    auto gray = std::make_shared<cv::Mat>();
    return commandBuffer.encodeWork([source, destination, mode, gray] {
        Texture::Mapping in(*source);
        Texture::Mapping out(*destination);
        if (in.mat().empty() || out.mat().empty()) return;
        cv::Mat src = in.mat();
        if (source->pixelFormat() == PixelFormat::bgra8Unorm) {
            cv::cvtColor(src, *gray, cv::COLOR_BGRA2GRAY);
            src = *gray;
        }
        cv::Mat dst = out.mat();
        parallelRows(src.rows, [&](int y0, int y1) { sobelRows(src, dst, y0, y1, mode); });
    });
}

} // namespace gpu
