#include "MediaBrowser/DepthOfField.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace MediaBrowser {

namespace {

// Below this largest radius (output pixels) the photo is left as it is.
constexpr double minimumRadius = 1.0;
// Layers are made at half size, which itself softens by about a pixel: no
// layer narrower than this unless the largest radius is.
constexpr double minimumLayerRadius = 2.0;
constexpr int maximumLayers = 6;
// Each layer is blurred on a copy reduced so that its sigma is about this,
// which keeps wide blurs as cheap as narrow ones.
constexpr double workingSigma = 1.25;
// A layer's total weight below this has no background to show.
constexpr float minimumWeight = 1e-4f;

float srgbToLinear(double v) {
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

const std::array<float, 256>& decodeTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = srgbToLinear(i / 255.0);
        return t;
    }();
    return table;
}

// Linear light in 1/65535 steps back to 8-bit codes; fine enough that every
// code decodes and encodes to itself.
constexpr int encodeSteps = 65536;
const std::vector<std::uint8_t>& encodeTable() {
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(encodeSteps);
        const auto& decode = decodeTable();
        for (int i = 0; i < encodeSteps; ++i) {
            const float v = static_cast<float>(i) / (encodeSteps - 1);
            // The nearest code in linear light, so decoded codes come back exactly.
            auto it = std::lower_bound(decode.begin(), decode.end(), v);
            int code = static_cast<int>(it - decode.begin());
            if (code > 255) code = 255;
            if (code > 0 && v - decode[code - 1] < decode[code] - v) --code;
            t[i] = static_cast<std::uint8_t>(code);
        }
        return t;
    }();
    return table;
}

double percentile(std::vector<float> values, double p) {
    if (values.empty()) return 0;
    const auto k = static_cast<std::size_t>(std::clamp(p * (values.size() - 1), 0.0, values.size() - 1.0));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// One axis of an area average, weighed as cv::resize's INTER_AREA does:
// output i sums weight[j] × input[source[j]] for j in first[i] ... first[i + 1].
// An axis of equal sizes is the identity, each weight exactly 1.
struct AreaAxis {
    std::vector<int> first, source;
    std::vector<float> weight;
};

AreaAxis areaAxis(int inputs, int outputs) {
    AreaAxis axis;
    const double scale = 1.0 / (static_cast<double>(outputs) / inputs);
    for (int o = 0; o < outputs; ++o) {
        axis.first.push_back(static_cast<int>(axis.source.size()));
        const double from = o * scale, to = from + scale;
        const double cell = std::min(scale, inputs - from);
        const int end = std::min(static_cast<int>(std::floor(to)), inputs - 1);
        const int begin = std::min(static_cast<int>(std::ceil(from)), end);
        auto add = [&](int source, double weight) {
            axis.source.push_back(source);
            axis.weight.push_back(static_cast<float>(weight));
        };
        if (begin - from > 1e-3) add(begin - 1, (begin - from) / cell);
        for (int i = begin; i < end; ++i)
            add(i, 1.0 / cell);
        if (to - end > 1e-3) add(end, std::min(std::min(to - end, 1.0), cell) / cell);
    }
    axis.first.push_back(static_cast<int>(axis.source.size()));
    return axis;
}

// A blur layer's premultiplied pixels (linear B, G, R times the weight, then
// the weight): the photo at half size, each 2 × 2 block premultiplied before
// it is averaged, then area-averaged down to the layer's size. A pixel
// sharper than the layer takes part in it only in proportion to its radius,
// so the subject does not bleed into the blurred background.
class LayerReduction {
public:
    LayerReduction(const cv::Mat& image, const cv::Mat& delta, float inverseRadius, cv::Size size)
        : image_(image), delta_(delta), inverse_(inverseRadius),
          columns_(areaAxis((image.cols + 1) / 2, size.width)),
          rows_(areaAxis((image.rows + 1) / 2, size.height)) {}

    // Layer rows [begin, end) into `layer` (CV_32FC4 of the layer's size).
    void reduceRows(cv::Mat& layer, int begin, int end) const {
        std::vector<float> reduced(static_cast<std::size_t>(layer.cols) * 4);
        int reducedRow = -1;
        for (int y = begin; y < end; ++y) {
            float* out = layer.ptr<float>(y);
            for (int j = rows_.first[y]; j < rows_.first[y + 1]; ++j) {
                if (rows_.source[j] != reducedRow) {
                    reducedRow = rows_.source[j];
                    reduceHalfRow(reducedRow, reduced.data());
                }
                const cv::v_float32x4 beta = cv::v_setall_f32(rows_.weight[j]);
                for (int x = 0; x < layer.cols; ++x) {
                    const cv::v_float32x4 v = beta * cv::v_load(reduced.data() + 4 * x);
                    cv::v_store(out + 4 * x, j == rows_.first[y] ? v : cv::v_load(out + 4 * x) + v);
                }
            }
        }
    }

private:
    // Half-size row `hy`, area-averaged along the row into `out`.
    void reduceHalfRow(int hy, float* out) const {
        const int y1 = std::min(2 * hy + 1, image_.rows - 1);
        const cv::Vec4b* in[2] = {image_.ptr<cv::Vec4b>(2 * hy), image_.ptr<cv::Vec4b>(y1)};
        const float* d[2] = {delta_.ptr<float>(2 * hy), delta_.ptr<float>(y1)};
        const auto& decode = decodeTable();
        const int outputs = static_cast<int>(columns_.first.size()) - 1;
        int hx = -1;
        cv::v_float32x4 half = cv::v_setzero_f32();
        for (int x = 0; x < outputs; ++x) {
            cv::v_float32x4 sum = cv::v_setzero_f32();
            for (int j = columns_.first[x]; j < columns_.first[x + 1]; ++j) {
                if (columns_.source[j] != hx) {
                    hx = columns_.source[j];
                    const int xs[2] = {2 * hx, std::min(2 * hx + 1, image_.cols - 1)};
                    half = cv::v_setzero_f32();
                    for (int i = 0; i < 4; ++i) {
                        const cv::Vec4b px = in[i >> 1][xs[i & 1]];
                        const float w = std::clamp(d[i >> 1][xs[i & 1]] * inverse_, 0.0f, 1.0f);
                        half = half + cv::v_float32x4(decode[px[0]], decode[px[1]], decode[px[2]], 1.0f) *
                                          cv::v_setall_f32(w);
                    }
                    half = half * cv::v_setall_f32(0.25f);
                }
                sum = sum + half * cv::v_setall_f32(columns_.weight[j]);
            }
            cv::v_store(out + 4 * x, sum);
        }
    }

    const cv::Mat& image_;
    const cv::Mat& delta_;
    float inverse_;
    AreaAxis columns_, rows_;
};

// Runs body(task, rows) over every layer in bands of rows, all layers at
// once; each band only writes its own rows.
template <typename Body>
void forEachBand(const std::vector<cv::Mat>& layers, int bandRows, const Body& body) {
    std::vector<std::pair<std::size_t, cv::Range>> bands;
    for (std::size_t k = 0; k < layers.size(); ++k)
        for (int y = 0; y < layers[k].rows; y += bandRows)
            bands.emplace_back(k, cv::Range(y, std::min(layers[k].rows, y + bandRows)));
    cv::parallel_for_(cv::Range(0, static_cast<int>(bands.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            body(bands[static_cast<std::size_t>(i)].first, bands[static_cast<std::size_t>(i)].second);
    });
}

// Where output pixels fall on a reduced layer, along one axis: the two
// neighbours and the weight of the second.
struct LinearAxis {
    std::vector<int> lower, upper;
    std::vector<float> fraction;
};

LinearAxis linearAxis(int outputs, int inputs) {
    LinearAxis axis;
    const float f = static_cast<float>(inputs) / outputs;
    for (int o = 0; o < outputs; ++o) {
        const float at = std::clamp((o + 0.5f) * f - 0.5f, 0.0f, inputs - 1.0f);
        const int lower = static_cast<int>(at);
        axis.lower.push_back(lower);
        axis.upper.push_back(std::min(lower + 1, inputs - 1));
        axis.fraction.push_back(at - lower);
    }
    return axis;
}

} // namespace

cv::Mat DepthOfField::focusDistance(const cv::Mat& mask, MaskKind kind, const cv::Mat& matte) {
    cv::Mat delta(mask.size(), CV_32FC1);
    if (mask.empty()) return delta;
    if (kind == MaskKind::matte) {
        cv::Mat clamped = cv::min(cv::max(mask, 0.0), 1.0);
        cv::subtract(cv::Scalar(1.0), clamped, delta, cv::noArray(), CV_32F);
        return delta;
    }
    // Disparity grows towards the camera; a depth map is turned into it.
    cv::Mat disparity(mask.size(), CV_32FC1);
    std::vector<float> finite;
    finite.reserve(mask.total());
    for (int y = 0; y < mask.rows; ++y) {
        const float* in = mask.ptr<float>(y);
        float* out = disparity.ptr<float>(y);
        for (int x = 0; x < mask.cols; ++x) {
            float d = in[x];
            if (kind == MaskKind::depth) d = d > 0 ? 1.0f / d : 0.0f;
            if (!std::isfinite(d)) d = 0;
            out[x] = d;
            finite.push_back(d);
        }
    }
    const double low = percentile(finite, 0.01), high = percentile(finite, 0.99);
    const double span = high > low ? high - low : 1.0;
    std::vector<float> normalised(finite.size());
    for (std::size_t i = 0; i < finite.size(); ++i)
        normalised[i] = static_cast<float>(std::clamp((finite[i] - low) / span, 0.0, 1.0));
    // The nearest large surface is the one in focus.
    const float focus = static_cast<float>(percentile(normalised, 0.90));
    cv::Mat sharpMatte;
    if (!matte.empty()) cv::resize(matte, sharpMatte, mask.size(), 0, 0, cv::INTER_LINEAR);
    for (int y = 0; y < mask.rows; ++y) {
        float* out = delta.ptr<float>(y);
        for (int x = 0; x < mask.cols; ++x) {
            float d =
                std::min(1.0f, 2 * std::abs(normalised[static_cast<std::size_t>(y) * mask.cols + x] - focus));
            if (!sharpMatte.empty()) d *= 1 - std::clamp(sharpMatte.at<float>(y, x), 0.0f, 1.0f);
            out[x] = d;
        }
    }
    return delta;
}

double DepthOfField::maximumRadius(double aperture, int photoShortSide) {
    if (!(aperture > 0)) return 0;
    return 0.04 / aperture * photoShortSide;
}

cv::Mat DepthOfField::render(const cv::Mat& image, const cv::Mat& distance, double aperture, double scale,
                             int photoShortSide) {
    CV_Assert(image.type() == CV_8UC4);
    const double largest = scale * maximumRadius(aperture, photoShortSide);
    if (image.empty() || distance.empty() || !(largest >= minimumRadius)) return image.clone();

    cv::Mat delta;
    cv::resize(distance, delta, image.size(), 0, 0, cv::INTER_LINEAR);

    // Radii halving from the largest; layer 0 is the photo itself.
    std::vector<double> radii;
    for (double r = largest; r >= minimumLayerRadius && static_cast<int>(radii.size()) < maximumLayers;
         r /= 2)
        radii.push_back(r);
    if (radii.empty()) radii.push_back(largest);
    std::reverse(radii.begin(), radii.end());

    // Each layer is reduced so that its sigma is about workingSigma (never
    // below half size), blurred there and sampled back bilinearly, which keeps
    // wide blurs as cheap as narrow ones.
    const cv::Size half((image.cols + 1) / 2, (image.rows + 1) / 2);
    std::vector<cv::Mat> layers;
    std::vector<LayerReduction> reductions;
    for (double radius : radii) {
        const double reduction = std::max(2.0, radius / 2 / workingSigma);
        const cv::Size size =
            reduction > 2 ? cv::Size(std::max(1, static_cast<int>(std::lround(image.cols / reduction))),
                                     std::max(1, static_cast<int>(std::lround(half.height * 2 / reduction))))
                          : half;
        layers.emplace_back(size, CV_32FC4);
        reductions.emplace_back(image, delta, static_cast<float>(largest / radius), size);
    }
    constexpr int bandRows = 16;
    forEachBand(layers, bandRows, [&](std::size_t k, const cv::Range& rows) {
        reductions[k].reduceRows(layers[k], rows.start, rows.end);
    });
    // The separable filter runs on one thread; bands of rows blurred apart
    // read their neighbours across the band edges, so each is the whole
    // layer's blur.
    std::vector<cv::Mat> blurred;
    for (const cv::Mat& layer : layers)
        blurred.emplace_back(layer.size(), layer.type());
    forEachBand(layers, 2 * bandRows, [&](std::size_t k, const cv::Range& rows) {
        const double sigma = radii[k] / 2 * layers[k].cols / image.cols;
        cv::Mat out = blurred[k].rowRange(rows);
        cv::GaussianBlur(layers[k].rowRange(rows), out, cv::Size(), sigma, sigma);
    });
    layers.clear();

    // Each pixel blends the two layers whose radii enclose its own, linearly.
    std::vector<float> bounds{0.0f};
    for (double r : radii)
        bounds.push_back(static_cast<float>(r));
    std::vector<LinearAxis> columns, rows;
    for (const cv::Mat& layer : blurred) {
        columns.push_back(linearAxis(image.cols, layer.cols));
        rows.push_back(linearAxis(image.rows, layer.rows));
    }
    const auto& decode = decodeTable();
    const auto& table = encodeTable();
    const float top = bounds.back();
    const float largestRadius = static_cast<float>(largest);
    cv::Mat result(image.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& range) {
        std::vector<const float*> upperRows(blurred.size()), lowerRows(blurred.size());
        std::vector<float> rowFractions(blurred.size());
        const cv::v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.0f);
        const cv::v_float32x4 steps = cv::v_setall_f32(static_cast<float>(encodeSteps - 1)),
                              rounding = cv::v_setall_f32(0.5f);
        for (int y = range.start; y < range.end; ++y) {
            for (std::size_t k = 0; k < blurred.size(); ++k) {
                lowerRows[k] = blurred[k].ptr<float>(rows[k].lower[static_cast<std::size_t>(y)]);
                upperRows[k] = blurred[k].ptr<float>(rows[k].upper[static_cast<std::size_t>(y)]);
                rowFractions[k] = rows[k].fraction[static_cast<std::size_t>(y)];
            }
            const float* d = delta.ptr<float>(y);
            const auto* in = image.ptr<cv::Vec4b>(y);
            auto* out = result.ptr<cv::Vec4b>(y);
            for (int x = 0; x < image.cols; ++x) {
                const float r = std::clamp(d[x], 0.0f, 1.0f) * largestRadius;
                if (r <= 0) {
                    out[x] = in[x];
                    continue;
                }
                const cv::v_float32x4 own(decode[in[x][0]], decode[in[x][1]], decode[in[x][2]], 0.0f);
                auto layerColour = [&](std::size_t k) -> cv::v_float32x4 {
                    if (k == 0) return own;
                    --k;
                    const auto c = static_cast<std::size_t>(x);
                    const int x0 = 4 * columns[k].lower[c], x1 = 4 * columns[k].upper[c];
                    const cv::v_float32x4 ax = cv::v_setall_f32(columns[k].fraction[c]),
                                          bx = cv::v_setall_f32(1 - columns[k].fraction[c]);
                    const cv::v_float32x4 ay = cv::v_setall_f32(rowFractions[k]),
                                          by = cv::v_setall_f32(1 - rowFractions[k]);
                    const float* r0 = lowerRows[k];
                    const float* r1 = upperRows[k];
                    const cv::v_float32x4 upper = cv::v_load(r0 + x0) * bx + cv::v_load(r0 + x1) * ax;
                    const cv::v_float32x4 lower = cv::v_load(r1 + x0) * bx + cv::v_load(r1 + x1) * ax;
                    const cv::v_float32x4 v = upper * by + lower * ay;
                    alignas(16) float lanes[4];
                    cv::v_store_aligned(lanes, v);
                    return lanes[3] > minimumWeight ? v * cv::v_setall_f32(1.f / lanes[3]) : own;
                };
                cv::v_float32x4 c;
                if (r >= top) {
                    c = layerColour(bounds.size() - 1);
                } else {
                    std::size_t k = 0;
                    while (r > bounds[k + 1])
                        ++k;
                    const float t = (r - bounds[k]) / (bounds[k + 1] - bounds[k]);
                    c = layerColour(k) * cv::v_setall_f32(1 - t) + layerColour(k + 1) * cv::v_setall_f32(t);
                }
                alignas(16) int codes[4];
                cv::v_store_aligned(codes, cv::v_trunc(cv::v_min(cv::v_max(c, zero), one) * steps + rounding));
                out[x] = {table[static_cast<std::size_t>(codes[0])], table[static_cast<std::size_t>(codes[1])],
                          table[static_cast<std::size_t>(codes[2])], 255};
            }
        }
    });
    return result;
}

} // namespace MediaBrowser
