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
struct Layer {
    // The pixel memory comes from the workspace: kept from a render of the
    // same size, else made there.
    Layer(float inverseRadius, cv::Size half, cv::Size size, cv::Mat& pixelMemory, cv::Mat& alongRowsMemory)
        : inverse(inverseRadius), columns(areaAxis(half.width, size.width)),
          rows(areaAxis(half.height, size.height)) {
        pixelMemory.create(size, CV_32FC4);
        pixels = pixelMemory;
        if (size != half) {
            alongRowsMemory.create(half.height, size.width, CV_32FC4);
            alongRows = alongRowsMemory;
        }
    }
    bool reduced() const { return !alongRows.empty(); }

    float inverse;
    AreaAxis columns, rows;
    // Each half-size row area-averaged along the row: the first step of a
    // reduced layer. A layer at half size is made in `pixels` directly.
    cv::Mat alongRows;
    cv::Mat pixels;
};

// The photo's 2 × 2 blocks of one half-size row, decoded once for every
// layer: each block's four linear colours (B, G, R, 1) and distances.
class HalfRow {
public:
    explicit HalfRow(int halfWidth)
        : colours_(static_cast<std::size_t>(halfWidth) * 16),
          distances_(static_cast<std::size_t>(halfWidth) * 4) {}

    void load(const cv::Mat& image, const cv::Mat& delta, int hy) {
        const auto& decode = decodeTable();
        const int y1 = std::min(2 * hy + 1, image.rows - 1);
        const std::uint8_t* in[2] = {image.ptr<std::uint8_t>(2 * hy), image.ptr<std::uint8_t>(y1)};
        const float* d[2] = {delta.ptr<float>(2 * hy), delta.ptr<float>(y1)};
        const int blocks = static_cast<int>(distances_.size() / 4);
        float* c = colours_.data();
        float* distance = distances_.data();
        auto put = [&](const std::uint8_t* px, float delta) {
            c[0] = decode[px[0]];
            c[1] = decode[px[1]];
            c[2] = decode[px[2]];
            c[3] = 1.0f;
            c += 4;
            *distance++ = delta;
        };
        for (int hx = 0; hx < blocks; ++hx) {
            const int x0 = 2 * hx, x1 = std::min(2 * hx + 1, image.cols - 1);
            put(in[0] + 4 * x0, d[0][x0]);
            put(in[0] + 4 * x1, d[0][x1]);
            put(in[1] + 4 * x0, d[1][x0]);
            put(in[1] + 4 * x1, d[1][x1]);
        }
    }

    // Block hx premultiplied with the weights min(1, δ × inverse) and averaged.
    cv::v_float32x4 block(int hx, float inverse) const {
        const float* c = &colours_[static_cast<std::size_t>(16 * hx)];
        const cv::v_float32x4 w = cv::v_min(
            cv::v_max(cv::v_load(&distances_[static_cast<std::size_t>(4 * hx)]) * cv::v_setall_f32(inverse),
                      cv::v_setzero_f32()),
            cv::v_setall_f32(1.0f));
        cv::v_float32x4 sum = cv::v_load(c) * cv::v_broadcast_element<0>(w);
        sum = sum + cv::v_load(c + 4) * cv::v_broadcast_element<1>(w);
        sum = sum + cv::v_load(c + 8) * cv::v_broadcast_element<2>(w);
        sum = sum + cv::v_load(c + 12) * cv::v_broadcast_element<3>(w);
        return sum * cv::v_setall_f32(0.25f);
    }

    // This row of `layer`: its blocks, area-averaged along the row when reduced.
    void reduce(const Layer& layer, float* out) const {
        if (!layer.reduced()) {
            for (int hx = 0; hx < layer.pixels.cols; ++hx)
                cv::v_store(out + 4 * hx, block(hx, layer.inverse));
            return;
        }
        const AreaAxis& axis = layer.columns;
        int hx = -1;
        cv::v_float32x4 value = cv::v_setzero_f32();
        for (int x = 0; x < layer.alongRows.cols; ++x) {
            cv::v_float32x4 sum = cv::v_setzero_f32();
            for (int j = axis.first[x]; j < axis.first[x + 1]; ++j) {
                if (axis.source[j] != hx) {
                    hx = axis.source[j];
                    value = block(hx, layer.inverse);
                }
                sum = sum + value * cv::v_setall_f32(axis.weight[j]);
            }
            cv::v_store(out + 4 * x, sum);
        }
    }

private:
    std::vector<float> colours_, distances_;
};

// Rows [begin, end) of a reduced layer from its rows averaged along x.
void reduceAlongColumns(Layer& layer, int begin, int end) {
    const int width = 4 * layer.pixels.cols;
    for (int y = begin; y < end; ++y) {
        float* out = layer.pixels.ptr<float>(y);
        for (int j = layer.rows.first[y]; j < layer.rows.first[y + 1]; ++j) {
            const float* in = layer.alongRows.ptr<float>(layer.rows.source[j]);
            const cv::v_float32x4 beta = cv::v_setall_f32(layer.rows.weight[j]);
            const bool first = j == layer.rows.first[y];
            for (int x = 0; x < width; x += 4) {
                const cv::v_float32x4 v = beta * cv::v_load(in + x);
                cv::v_store(out + x, first ? v : cv::v_load(out + x) + v);
            }
        }
    }
}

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
    std::vector<float> fraction, rest; // rest = 1 - fraction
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
        axis.rest.push_back(1 - axis.fraction.back());
    }
    return axis;
}

// One blurred layer as an output row samples it: the layer's two rows
// around the output row and, per output column, its two columns.
struct LayerSampling {
    const float *lowerRow, *upperRow;
    cv::v_float32x4 rowFraction, rowRest;
    const int *lower, *upper;
    const float *fraction, *rest;
};

// The layer's premultiplied value at output column x, bilinearly.
[[gnu::always_inline]] inline cv::v_float32x4 sampleAt(const LayerSampling& l, int x) {
    const int x0 = 4 * l.lower[x], x1 = 4 * l.upper[x];
    const cv::v_float32x4 ax = cv::v_setall_f32(l.fraction[x]), bx = cv::v_setall_f32(l.rest[x]);
    const cv::v_float32x4 upper = cv::v_load(l.lowerRow + x0) * bx + cv::v_load(l.lowerRow + x1) * ax;
    const cv::v_float32x4 lower = cv::v_load(l.upperRow + x0) * bx + cv::v_load(l.upperRow + x1) * ax;
    return upper * l.rowRest + lower * l.rowFraction;
}

// Layer k's colour at output column x: layer 0 is the photo's own pixel px;
// a blurred layer's where it has weight enough, else the photo's too.
[[gnu::always_inline]] inline cv::v_float32x4 layerColour(const LayerSampling* layers, std::size_t k, int x,
                                                          const std::uint8_t* px, const float* decode) {
    if (k > 0) {
        const cv::v_float32x4 v = sampleAt(layers[k - 1], x);
        const float weight = cv::v_extract_n<3>(v);
        if (weight > minimumWeight) return v * cv::v_setall_f32(1.f / weight);
    }
    return cv::v_float32x4(decode[px[0]], decode[px[1]], decode[px[2]], 0.0f);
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

cv::Mat DepthOfField::distanceAt(const cv::Mat& distance, cv::Size size) {
    if (distance.empty() || distance.size() == size) return distance;
    cv::Mat resampled;
    cv::resize(distance, resampled, size, 0, 0, cv::INTER_LINEAR);
    return resampled;
}

double DepthOfField::maximumRadius(double aperture, int photoShortSide) {
    if (!(aperture > 0)) return 0;
    return 0.04 / aperture * photoShortSide;
}

cv::Mat DepthOfField::render(const cv::Mat& image, const cv::Mat& distance, double aperture, double scale,
                             int photoShortSide, Workspace* workspace) {
    CV_Assert(image.type() == CV_8UC4);
    const double largest = scale * maximumRadius(aperture, photoShortSide);
    if (image.empty() || distance.empty() || !(largest >= minimumRadius)) return image.clone();

    const cv::Mat delta = distanceAt(distance, image.size());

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
    Workspace own;
    Workspace& memory = workspace ? *workspace : own;
    memory.layers_.resize(radii.size());
    memory.alongRows_.resize(radii.size());
    memory.blurred_.resize(radii.size());
    std::vector<Layer> layers;
    for (double radius : radii) {
        const double reduction = std::max(2.0, radius / 2 / workingSigma);
        const cv::Size size =
            reduction > 2 ? cv::Size(std::max(1, static_cast<int>(std::lround(image.cols / reduction))),
                                     std::max(1, static_cast<int>(std::lround(half.height * 2 / reduction))))
                          : half;
        const std::size_t k = layers.size();
        layers.emplace_back(static_cast<float>(largest / radius), half, size, memory.layers_[k],
                            memory.alongRows_[k]);
    }
    constexpr int bandRows = 16;
    cv::parallel_for_(cv::Range(0, (half.height + bandRows - 1) / bandRows), [&](const cv::Range& bands) {
        HalfRow row(half.width);
        for (int hy = bands.start * bandRows; hy < std::min(half.height, bands.end * bandRows); ++hy) {
            row.load(image, delta, hy);
            for (Layer& layer : layers)
                row.reduce(layer, (layer.reduced() ? layer.alongRows : layer.pixels).ptr<float>(hy));
        }
    });
    std::vector<cv::Mat> reduced;
    for (Layer& layer : layers)
        reduced.push_back(layer.reduced() ? layer.pixels : cv::Mat());
    forEachBand(reduced, bandRows, [&](std::size_t k, const cv::Range& rows) {
        reduceAlongColumns(layers[k], rows.start, rows.end);
    });
    // The separable filter runs on one thread; bands of rows blurred apart
    // read their neighbours across the band edges, so each is the whole
    // layer's blur.
    std::vector<cv::Mat> sharp, blurred;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        sharp.push_back(layers[k].pixels);
        memory.blurred_[k].create(layers[k].pixels.size(), CV_32FC4);
        blurred.push_back(memory.blurred_[k]);
    }
    layers.clear();
    forEachBand(sharp, 2 * bandRows, [&](std::size_t k, const cv::Range& rows) {
        const double sigma = radii[k] / 2 * sharp[k].cols / image.cols;
        cv::Mat out = blurred[k].rowRange(rows);
        cv::GaussianBlur(sharp[k].rowRange(rows), out, cv::Size(), sigma, sigma);
    });
    sharp.clear();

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
        std::array<LayerSampling, maximumLayers> layer{};
        const cv::v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.0f);
        const cv::v_float32x4 steps = cv::v_setall_f32(static_cast<float>(encodeSteps - 1)),
                              rounding = cv::v_setall_f32(0.5f);
        const float* decoded = decode.data();
        const std::uint8_t* encoded = table.data();
        const float* bound = bounds.data();
        const std::size_t topLayer = bounds.size() - 1;
        for (int y = range.start; y < range.end; ++y) {
            for (std::size_t k = 0; k < blurred.size(); ++k) {
                const auto row = static_cast<std::size_t>(y);
                layer[k] = {blurred[k].ptr<float>(rows[k].lower[row]),
                            blurred[k].ptr<float>(rows[k].upper[row]),
                            cv::v_setall_f32(rows[k].fraction[row]),
                            cv::v_setall_f32(rows[k].rest[row]),
                            columns[k].lower.data(),
                            columns[k].upper.data(),
                            columns[k].fraction.data(),
                            columns[k].rest.data()};
            }
            const float* d = delta.ptr<float>(y);
            const std::uint8_t* in = image.ptr<std::uint8_t>(y);
            auto* out = result.ptr<std::uint32_t>(y);
            const auto* same = image.ptr<std::uint32_t>(y);
            for (int x = 0; x < image.cols; ++x) {
                const float r = std::clamp(d[x], 0.0f, 1.0f) * largestRadius;
                if (r <= 0) {
                    out[x] = same[x];
                    continue;
                }
                const std::uint8_t* px = in + 4 * x;
                cv::v_float32x4 c;
                if (r >= top) {
                    c = layerColour(layer.data(), topLayer, x, px, decoded);
                } else {
                    std::size_t k = 0;
                    while (r > bound[k + 1])
                        ++k;
                    const float t = (r - bound[k]) / (bound[k + 1] - bound[k]);
                    c = layerColour(layer.data(), k, x, px, decoded) * cv::v_setall_f32(1 - t) +
                        layerColour(layer.data(), k + 1, x, px, decoded) * cv::v_setall_f32(t);
                }
                alignas(16) int codes[4];
                cv::v_store_aligned(codes,
                                    cv::v_trunc(cv::v_min(cv::v_max(c, zero), one) * steps + rounding));
                out[x] = encoded[codes[0]] | encoded[codes[1]] << 8 | encoded[codes[2]] << 16 | 0xff000000u;
            }
        }
    });
    return result;
}

} // namespace MediaBrowser
