#include "platform/gpu/ImageLanczosScale.h"

#include "platform/gpu/Parallel.h"
#include "platform/gpu/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace gpu {

namespace {

constexpr double lobes = 3.0;

double lanczos(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= lobes) return 0.0;
    const double px = M_PI * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

/// Taps of one axis: for each destination index, `taps` source indices
/// (clamped into the source) and their normalised weights.
struct Axis {
    int source = 0;
    int destination = 0;
    double scale = 0;
    double translate = 0;
    int taps = 0;
    std::vector<int> index;
    std::vector<float> weight;

    bool matches(int s, int d, double sc, double tr) const {
        return source == s && destination == d && scale == sc && translate == tr;
    }

    void build(int s, int d, double sc, double tr) {
        source = s;
        destination = d;
        scale = sc;
        translate = tr;
        const double support = lobes * std::max(1.0, 1.0 / sc);
        const double stretch = std::min(1.0, sc);
        // An open interval 2 * support long holds at most ceil(2 * support) whole numbers.
        taps = std::max(1, int(std::ceil(support * 2)));
        index.assign(std::size_t(d) * taps, 0);
        weight.assign(std::size_t(d) * taps, 0.f);
        for (int i = 0; i < d; ++i) {
            const double centre = (i + 0.5 - tr) / sc - 0.5;
            const int first = int(std::floor(centre - support)) + 1;
            double sum = 0;
            std::vector<double> w(taps);
            for (int t = 0; t < taps; ++t) {
                w[t] = lanczos((first + t - centre) * stretch);
                sum += w[t];
            }
            for (int t = 0; t < taps; ++t) {
                index[std::size_t(i) * taps + t] = std::clamp(first + t, 0, s - 1);
                weight[std::size_t(i) * taps + t] = float(sum != 0 ? w[t] / sum : (t == 0 ? 1.0 : 0.0));
            }
        }
    }
};

// Plain loops over restrict pointers, so the compiler turns them into
// vector code; an AVX2 version is picked at run time where the processor
// has it.
GPU_VECTOR_CLONES void accumulate(float* __restrict acc, const float* __restrict row, float weight, int n) {
    for (int i = 0; i < n; ++i)
        acc[i] += weight * row[i];
}

GPU_VECTOR_CLONES void toBytes(std::uint8_t* __restrict out, const float* __restrict acc, int n) {
    for (int i = 0; i < n; ++i) {
        const float v = std::min(std::max(acc[i] + 0.5f, 0.0f), 255.0f);
        out[i] = std::uint8_t(int(v));
    }
}

} // namespace

struct ImageLanczosScale::Scratch {
    std::mutex mutex;
    Axis columns;
    Axis rows;
    cv::Mat horizontal; // CV_32FC(cn): the source rows the vertical pass reads, resampled across
};

ImageLanczosScale::ImageLanczosScale(DevicePtr device)
    : UnaryImageKernel(std::move(device)), scratch_(std::make_shared<Scratch>()) {
    setEdgeMode(EdgeMode::clamp);
}

bool ImageLanczosScale::setScaleTransform(std::optional<ScaleTransform> transform) {
    if (transform) {
        const auto& t = *transform;
        if (!(std::isfinite(t.scaleX) && std::isfinite(t.scaleY) && t.scaleX > 0 && t.scaleY > 0 &&
              std::isfinite(t.translateX) && std::isfinite(t.translateY)))
            return false;
    }
    transform_ = transform;
    return true;
}

bool ImageLanczosScale::encode(CommandBuffer& commandBuffer, const TexturePtr& source,
                               const TexturePtr& destination) {
    if (!source || !destination || source == destination) return false;
    if (source->pixelFormat() != destination->pixelFormat()) return false;
    if (source->pixelFormat() != PixelFormat::bgra8Unorm && source->pixelFormat() != PixelFormat::r8Unorm)
        return false;
    ScaleTransform t;
    if (transform_) {
        t = *transform_;
    } else {
        t.scaleX = double(destination->width()) / source->width();
        t.scaleY = double(destination->height()) / source->height();
    }
    return commandBuffer.encodeWork([source, destination, t, scratch = scratch_] {
        std::lock_guard lock(scratch->mutex);
        Texture::Mapping in(*source);
        Texture::Mapping out(*destination);
        const cv::Mat& src = in.mat();
        cv::Mat dst = out.mat();
        if (src.empty() || dst.empty()) return;
        const int cn = src.channels();
        Axis& cols = scratch->columns;
        Axis& rows = scratch->rows;
        if (!cols.matches(src.cols, dst.cols, t.scaleX, t.translateX))
            cols.build(src.cols, dst.cols, t.scaleX, t.translateX);
        if (!rows.matches(src.rows, dst.rows, t.scaleY, t.translateY))
            rows.build(src.rows, dst.rows, t.scaleY, t.translateY);

        // Only the source rows some destination row reads are resampled across.
        const auto [lo, hi] = std::minmax_element(rows.index.begin(), rows.index.end());
        const int firstRow = *lo;
        const int rowCount = *hi - *lo + 1;
        scratch->horizontal.create(rowCount, dst.cols, CV_32FC(cn));
        cv::Mat& horizontal = scratch->horizontal;

        parallelRows(
            rowCount,
            [&](int r0, int r1) {
                for (int r = r0; r < r1; ++r) {
                    const std::uint8_t* in = src.ptr(firstRow + r);
                    float* outRow = horizontal.ptr<float>(r);
                    if (cn == 4) {
                        // The four channels of a texel side by side.
                        for (int x = 0; x < dst.cols; ++x) {
                            const int* idx = &cols.index[std::size_t(x) * cols.taps];
                            const float* w = &cols.weight[std::size_t(x) * cols.taps];
                            float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                            for (int k = 0; k < cols.taps; ++k) {
                                const std::uint8_t* p = in + idx[k] * 4;
                                a0 += w[k] * p[0];
                                a1 += w[k] * p[1];
                                a2 += w[k] * p[2];
                                a3 += w[k] * p[3];
                            }
                            float* o = outRow + x * 4;
                            o[0] = a0;
                            o[1] = a1;
                            o[2] = a2;
                            o[3] = a3;
                        }
                        continue;
                    }
                    for (int x = 0; x < dst.cols; ++x) {
                        const int* idx = &cols.index[std::size_t(x) * cols.taps];
                        const float* w = &cols.weight[std::size_t(x) * cols.taps];
                        for (int c = 0; c < cn; ++c) {
                            float acc = 0;
                            for (int k = 0; k < cols.taps; ++k)
                                acc += w[k] * in[idx[k] * cn + c];
                            outRow[x * cn + c] = acc;
                        }
                    }
                }
            },
            4);

        const int rowFloats = dst.cols * cn;
        parallelRows(dst.rows, [&](int y0, int y1) {
            thread_local std::vector<float> acc;
            acc.resize(std::size_t(rowFloats));
            for (int y = y0; y < y1; ++y) {
                std::fill(acc.begin(), acc.end(), 0.f);
                const int* idx = &rows.index[std::size_t(y) * rows.taps];
                const float* w = &rows.weight[std::size_t(y) * rows.taps];
                for (int k = 0; k < rows.taps; ++k) {
                    const float wk = w[k];
                    if (wk == 0.f) continue;
                    accumulate(acc.data(), horizontal.ptr<float>(idx[k] - firstRow), wk, rowFloats);
                }
                toBytes(dst.ptr(y), acc.data(), rowFloats);
            }
        });
    });
}

} // namespace gpu
