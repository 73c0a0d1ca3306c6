#include "MediaBrowser/DepthOfField.h"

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

inline std::uint8_t encode(const std::vector<std::uint8_t>& table, float v) {
    const float c = std::clamp(v, 0.0f, 1.0f);
    return table[static_cast<std::size_t>(c * (encodeSteps - 1) + 0.5f)];
}

double percentile(std::vector<float> values, double p) {
    if (values.empty()) return 0;
    const auto k = static_cast<std::size_t>(std::clamp(p * (values.size() - 1), 0.0, values.size() - 1.0));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// Bilinear sample of a reduced layer at output pixel (x, y).
inline cv::Vec4f sample(const cv::Mat& m, float sx, float sy) {
    sx = std::clamp(sx, 0.0f, m.cols - 1.0f);
    sy = std::clamp(sy, 0.0f, m.rows - 1.0f);
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    const float ax = sx - x0, ay = sy - y0;
    const auto* r0 = m.ptr<cv::Vec4f>(y0);
    const auto* r1 = m.ptr<cv::Vec4f>(y1);
    const cv::Vec4f top = r0[x0] * (1 - ax) + r0[x1] * ax;
    const cv::Vec4f bottom = r1[x0] * (1 - ax) + r1[x1] * ax;
    return top * (1 - ay) + bottom * ay;
}

// Every layer's premultiplied pixels (linear B, G, R times the weight, then
// the weight) at half the size, made in one pass over the photo. A pixel
// sharper than a layer takes part in it only in proportion to its radius, so
// the subject does not bleed into the blurred background.
std::vector<cv::Mat> halfSizeLayers(const cv::Mat& image, const cv::Mat& delta, double largest,
                                    const std::vector<double>& radii) {
    const cv::Size half((image.cols + 1) / 2, (image.rows + 1) / 2);
    std::vector<cv::Mat> layers(radii.size());
    for (auto& layer : layers)
        layer.create(half, CV_32FC4);
    std::vector<float> inverse(radii.size());
    for (std::size_t k = 0; k < radii.size(); ++k)
        inverse[k] = static_cast<float>(largest / radii[k]);
    const auto& decode = decodeTable();
    cv::parallel_for_(cv::Range(0, half.height), [&](const cv::Range& rows) {
        std::vector<cv::Vec4f*> out(layers.size());
        for (int hy = rows.start; hy < rows.end; ++hy) {
            for (std::size_t k = 0; k < layers.size(); ++k)
                out[k] = layers[k].ptr<cv::Vec4f>(hy);
            const int y1 = std::min(2 * hy + 1, image.rows - 1);
            const cv::Vec4b* in[2] = {image.ptr<cv::Vec4b>(2 * hy), image.ptr<cv::Vec4b>(y1)};
            const float* dr[2] = {delta.ptr<float>(2 * hy), delta.ptr<float>(y1)};
            for (int hx = 0; hx < half.width; ++hx) {
                const int xs[2] = {2 * hx, std::min(2 * hx + 1, image.cols - 1)};
                cv::Vec3f colour[4];
                float d[4];
                for (int i = 0; i < 4; ++i) {
                    const cv::Vec4b px = in[i >> 1][xs[i & 1]];
                    colour[i] = {decode[px[0]], decode[px[1]], decode[px[2]]};
                    d[i] = dr[i >> 1][xs[i & 1]];
                }
                for (std::size_t k = 0; k < layers.size(); ++k) {
                    cv::Vec4f sum(0, 0, 0, 0);
                    for (int i = 0; i < 4; ++i) {
                        const float w = std::clamp(d[i] * inverse[k], 0.0f, 1.0f);
                        sum += cv::Vec4f(colour[i][0] * w, colour[i][1] * w, colour[i][2] * w, w);
                    }
                    out[k][hx] = sum * 0.25f;
                }
            }
        }
    });
    return layers;
}

// Blurs a half-size layer with the layer's sigma (full-size pixels), on a
// copy reduced until the sigma is about workingSigma.
void blurLayer(cv::Mat& layer, double radius, int fullWidth) {
    const double sigma = radius / 2;
    const double reduction = std::max(2.0, sigma / workingSigma);
    if (reduction > 2) {
        const cv::Size small(std::max(1, static_cast<int>(std::lround(fullWidth / reduction))),
                             std::max(1, static_cast<int>(std::lround(layer.rows * 2 / reduction))));
        cv::Mat reduced;
        cv::resize(layer, reduced, small, 0, 0, cv::INTER_AREA);
        layer = reduced;
    }
    const double s = sigma * layer.cols / fullWidth;
    cv::GaussianBlur(layer, layer, cv::Size(), s, s);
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

    std::vector<cv::Mat> layers = halfSizeLayers(image, delta, largest, radii);
    cv::parallel_for_(cv::Range(0, static_cast<int>(layers.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k)
            blurLayer(layers[static_cast<std::size_t>(k)], radii[static_cast<std::size_t>(k)], image.cols);
    });

    // Each pixel blends the two layers whose radii enclose its own, linearly.
    std::vector<float> bounds{0.0f};
    for (double r : radii)
        bounds.push_back(static_cast<float>(r));
    const auto& decode = decodeTable();
    const auto& table = encodeTable();
    const float top = bounds.back();
    std::vector<float> fx(layers.size()), fy(layers.size());
    for (std::size_t k = 0; k < layers.size(); ++k) {
        fx[k] = static_cast<float>(layers[k].cols) / image.cols;
        fy[k] = static_cast<float>(layers[k].rows) / image.rows;
    }
    cv::Mat result(image.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* d = delta.ptr<float>(y);
            const auto* in = image.ptr<cv::Vec4b>(y);
            auto* out = result.ptr<cv::Vec4b>(y);
            for (int x = 0; x < image.cols; ++x) {
                const float r = std::clamp(d[x], 0.0f, 1.0f) * static_cast<float>(largest);
                if (r <= 0) {
                    out[x] = in[x];
                    continue;
                }
                const cv::Vec3f own(decode[in[x][0]], decode[in[x][1]], decode[in[x][2]]);
                auto layerColour = [&](std::size_t k) -> cv::Vec3f {
                    if (k == 0) return own;
                    const cv::Vec4f v =
                        sample(layers[k - 1], (x + 0.5f) * fx[k - 1] - 0.5f, (y + 0.5f) * fy[k - 1] - 0.5f);
                    return v[3] > minimumWeight ? cv::Vec3f(v[0], v[1], v[2]) / v[3] : own;
                };
                cv::Vec3f c;
                if (r >= top) {
                    c = layerColour(bounds.size() - 1);
                } else {
                    std::size_t k = 0;
                    while (r > bounds[k + 1])
                        ++k;
                    const float t = (r - bounds[k]) / (bounds[k + 1] - bounds[k]);
                    c = layerColour(k) * (1 - t) + layerColour(k + 1) * t;
                }
                out[x] = {encode(table, c[0]), encode(table, c[1]), encode(table, c[2]), 255};
            }
        }
    });
    return result;
}

} // namespace MediaBrowser
