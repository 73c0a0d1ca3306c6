#include "MediaBrowser/DepthOfField.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace MediaBrowser {

namespace {

// Blurs below this radius (output pixels) are not worth a layer.
constexpr double minimumLayerRadius = 1.0;
constexpr int maximumLayers = 6;
// Each layer is blurred on a copy reduced so that its sigma is about this,
// which keeps wide blurs as cheap as narrow ones.
constexpr double workingSigma = 2.0;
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

inline std::uint8_t encode(float v) {
    const float c = std::clamp(v, 0.0f, 1.0f);
    return encodeTable()[static_cast<std::size_t>(std::lround(c * (encodeSteps - 1)))];
}

double percentile(std::vector<float> values, double p) {
    if (values.empty()) return 0;
    const auto k = static_cast<std::size_t>(std::clamp(p * (values.size() - 1), 0.0, values.size() - 1.0));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// One blurred layer: radius, and its premultiplied pixels at a reduced size.
struct Layer {
    double radius = 0;
    cv::Mat pixels; // CV_32FC4: linear B, G, R times weight, then the weight
};

// Bilinear sample of a reduced layer at output pixel (x, y).
inline cv::Vec4f sample(const cv::Mat& m, double fx, double fy) {
    const double sx = std::clamp(fx, 0.0, m.cols - 1.0), sy = std::clamp(fy, 0.0, m.rows - 1.0);
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    const float ax = static_cast<float>(sx - x0), ay = static_cast<float>(sy - y0);
    const auto* r0 = m.ptr<cv::Vec4f>(y0);
    const auto* r1 = m.ptr<cv::Vec4f>(y1);
    const cv::Vec4f top = r0[x0] * (1 - ax) + r0[x1] * ax;
    const cv::Vec4f bottom = r1[x0] * (1 - ax) + r1[x1] * ax;
    return top * (1 - ay) + bottom * ay;
}

Layer blurredLayer(const cv::Mat& image, const cv::Mat& radius, double layerRadius) {
    const auto& decode = decodeTable();
    cv::Mat premultiplied(image.size(), CV_32FC4);
    const float inverse = static_cast<float>(1.0 / layerRadius);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* in = image.ptr<cv::Vec4b>(y);
            const float* r = radius.ptr<float>(y);
            auto* out = premultiplied.ptr<cv::Vec4f>(y);
            for (int x = 0; x < image.cols; ++x) {
                // Pixels sharper than the layer take part only in proportion:
                // the subject does not bleed into the blurred background.
                const float w = std::min(1.0f, r[x] * inverse);
                out[x] = {decode[in[x][0]] * w, decode[in[x][1]] * w, decode[in[x][2]] * w, w};
            }
        }
    });
    const double sigma = layerRadius / 2;
    const double reduction = std::max(1.0, sigma / workingSigma);
    Layer layer{layerRadius, {}};
    if (reduction > 1) {
        const cv::Size small(std::max(1, static_cast<int>(std::lround(image.cols / reduction))),
                             std::max(1, static_cast<int>(std::lround(image.rows / reduction))));
        cv::resize(premultiplied, layer.pixels, small, 0, 0, cv::INTER_AREA);
        const double s = sigma * small.width / image.cols;
        cv::GaussianBlur(layer.pixels, layer.pixels, cv::Size(), s, s);
    } else {
        cv::GaussianBlur(premultiplied, layer.pixels, cv::Size(), sigma, sigma);
    }
    return layer;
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
    if (image.empty() || distance.empty() || !(largest >= minimumLayerRadius / 2)) return image.clone();

    cv::Mat radius;
    cv::resize(distance, radius, image.size(), 0, 0, cv::INTER_LINEAR);
    radius = cv::min(cv::max(radius, 0.0), 1.0) * largest;

    // Radii halving from the largest; layer 0 is the photo itself.
    std::vector<double> radii;
    for (double r = largest; r >= minimumLayerRadius && static_cast<int>(radii.size()) < maximumLayers;
         r /= 2)
        radii.push_back(r);
    if (radii.empty()) radii.push_back(largest);
    std::reverse(radii.begin(), radii.end());

    // Each layer is added where the pixel's radius lies next to it, with a
    // weight falling linearly to the neighbouring layers.
    cv::Mat sum(image.size(), CV_32FC3, cv::Scalar::all(0));
    const auto& decode = decodeTable();
    for (std::size_t k = 0; k < radii.size(); ++k) {
        const Layer layer = blurredLayer(image, radius, radii[k]);
        const double below = k == 0 ? 0.0 : radii[k - 1];
        const bool top = k + 1 == radii.size();
        const double above = top ? 0.0 : radii[k + 1];
        const double fx = static_cast<double>(layer.pixels.cols) / image.cols;
        const double fy = static_cast<double>(layer.pixels.rows) / image.rows;
        cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const float* r = radius.ptr<float>(y);
                const auto* in = image.ptr<cv::Vec4b>(y);
                auto* out = sum.ptr<cv::Vec3f>(y);
                for (int x = 0; x < image.cols; ++x) {
                    const double rx = r[x];
                    double c;
                    if (rx <= below)
                        c = 0;
                    else if (rx <= layer.radius)
                        c = (rx - below) / (layer.radius - below);
                    else
                        c = top ? 1.0 : std::max(0.0, (above - rx) / (above - layer.radius));
                    // Layer 0 (the photo) takes what the first layer leaves.
                    if (k == 0 && rx < layer.radius) {
                        const float keep = static_cast<float>(1 - c);
                        out[x] += cv::Vec3f(decode[in[x][0]], decode[in[x][1]], decode[in[x][2]]) * keep;
                    }
                    if (c <= 0) continue;
                    const cv::Vec4f v = sample(layer.pixels, (x + 0.5) * fx - 0.5, (y + 0.5) * fy - 0.5);
                    cv::Vec3f colour;
                    if (v[3] > minimumWeight)
                        colour = cv::Vec3f(v[0], v[1], v[2]) / v[3];
                    else
                        colour = cv::Vec3f(decode[in[x][0]], decode[in[x][1]], decode[in[x][2]]);
                    out[x] += colour * static_cast<float>(c);
                }
            }
        });
    }

    cv::Mat result(image.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* r = radius.ptr<float>(y);
            const auto* in = image.ptr<cv::Vec4b>(y);
            const auto* s = sum.ptr<cv::Vec3f>(y);
            auto* out = result.ptr<cv::Vec4b>(y);
            for (int x = 0; x < image.cols; ++x) {
                if (r[x] <= 0) {
                    out[x] = in[x];
                    continue;
                }
                out[x] = {encode(s[x][0]), encode(s[x][1]), encode(s[x][2]), 255};
            }
        }
    });
    return result;
}

} // namespace MediaBrowser
