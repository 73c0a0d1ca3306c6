// The depth-of-field render against its steps done plainly with whole-image
// OpenCV calls (docs/portrait-effect.md): the render fuses and vectorises
// them, and must still give the same picture.

#include "MediaBrowser/DepthOfField.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace MediaBrowser {
namespace {

// Compares DepthOfField::render with plainRender, a slow reference that takes the same arguments.
// The reference turns codes into linear light with this function, spreads the pixels over blurred
// layers by their distance, mixes two neighbouring layers for each pixel and goes back to sRGB
// codes through encoded. Repeatable input comes from blocks and sceneDistance. A second test
// compares the render with itself, with and without a workspace that is kept between calls.
float decoded(std::uint8_t code) {
    const double v = code / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// Clamping comes first, so that a sum slightly above 1 ends at 255 instead of wrapping round in
// the cast to a byte.
std::uint8_t encoded(float linear) {
    const double v = std::clamp(static_cast<double>(linear), 0.0, 1.0);
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(s * 255));
}

// Each layer premultiplied at full size, halved and reduced by area
// averaging, blurred, brought back bilinearly; then normalised and blended.
cv::Mat plainRender(const cv::Mat& image, const cv::Mat& distance, double aperture, double scale,
                    int shortSide) {
    // The maximum radius is worked out for the full photo's short side; scale brings it to the
    // pixels of this image.
    const double largest = scale * DepthOfField::maximumRadius(aperture, shortSide);
    if (largest < 1) return image.clone();
    cv::Mat delta;
    cv::resize(distance, delta, image.size(), 0, 0, cv::INTER_LINEAR);
    std::vector<double> radii;
    // Radii halve from the largest down to 2, six at most, and each goes in at the front, so the
    // list ascends. A largest radius of 20 gives 2.5, 5, 10, 20.
    for (double r = largest; r >= 2 && radii.size() < 6; r /= 2)
        radii.insert(radii.begin(), r);
    // A largest radius from 1 up to 2 passes the check above but adds nothing in the loop, so it
    // becomes the only layer.
    if (radii.empty()) radii.push_back(largest);

    std::vector<cv::Mat> layers;
    for (double radius : radii) {
        cv::Mat weighted(image.size(), CV_32FC4);
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                const cv::Vec4b px = image.at<cv::Vec4b>(y, x);
                // The weight is the pixel's own radius over the layer's, at most 1. With largest
                // 20 and radius 5, a distance of 0.1 gives 0.4 and 0.25 or more gives 1. Pixels in
                // focus weigh 0, so the sharp subject does not bleed into the blur.
                const float w =
                    std::clamp(delta.at<float>(y, x) * static_cast<float>(largest / radius), 0.0f, 1.0f);
                weighted.at<cv::Vec4f>(y, x) = {decoded(px[0]) * w, decoded(px[1]) * w, decoded(px[2]) * w,
                                                w};
            }
        // An odd last row or column takes part twice, as its own neighbour.
        cv::copyMakeBorder(weighted, weighted, 0, image.rows % 2, 0, image.cols % 2, cv::BORDER_REPLICATE);
        cv::Mat layer;
        // The border has made both sides even, so halving is exact: 301 × 203 becomes 302 × 204,
        // then 151 × 102.
        cv::resize(weighted, layer, weighted.size() / 2, 0, 0, cv::INTER_AREA);
        // The reduction counts from full size, and 2 of it is already done. Radii up to 5 stay at
        // half size; radius 20 gives 20 / 2 / 1.25 = 8, so 301 columns become 38.
        const double reduction = std::max(2.0, radius / 2 / 1.25);
        if (reduction > 2)
            cv::resize(layer, layer,
                       cv::Size(std::max(1, static_cast<int>(std::lround(image.cols / reduction))),
                                std::max(1, static_cast<int>(std::lround(layer.rows * 2 / reduction)))),
                       0, 0, cv::INTER_AREA);
        // Sigma is half the radius in image pixels, converted to the layer's smaller pixels: for
        // radius 20 and 38 of 301 columns, 10 × 38 / 301 is about 1.26.
        const double sigma = radius / 2 * layer.cols / image.cols;
        cv::GaussianBlur(layer, layer, cv::Size(), sigma, sigma);
        cv::resize(layer, layer, image.size(), 0, 0, cv::INTER_LINEAR);
        layers.push_back(layer);
    }

    cv::Mat out(image.size(), CV_8UC4);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec4b px = image.at<cv::Vec4b>(y, x);
            const double r = std::clamp(delta.at<float>(y, x), 0.0f, 1.0f) * largest;
            // A pixel in focus is copied with its alpha, while blurred ones are written with alpha
            // 255.
            if (r <= 0) {
                out.at<cv::Vec4b>(y, x) = px;
                continue;
            }
            const cv::Vec3f own(decoded(px[0]), decoded(px[1]), decoded(px[2]));
            // Index 0 is the pixel's own colour and k is layer k - 1. Dividing by the blurred
            // weight undoes the premultiplication; where almost no weight arrived, the own colour
            // avoids dividing by nearly zero.
            auto colour = [&](std::size_t k) {
                if (k == 0) return own;
                const cv::Vec4f v = layers[k - 1].at<cv::Vec4f>(y, x);
                return v[3] > 1e-4f ? cv::Vec3f(v[0], v[1], v[2]) / v[3] : own;
            };
            std::size_t k = 0;
            while (k < radii.size() && r > radii[k])
                ++k;
            cv::Vec3f c;
            if (k == radii.size()) {
                c = colour(k);
            } else {
                const double low = k == 0 ? 0 : radii[k - 1];
                // With radii 2.5, 5, 10, 20 and r = 7.5, k is 2 and low is 5, so t = 0.5: half of
                // the radius 5 layer and half of the radius 10 layer.
                const auto t = static_cast<float>((r - low) / (radii[k] - low));
                c = colour(k) * (1 - t) + colour(k + 1) * t;
            }
            out.at<cv::Vec4b>(y, x) = {encoded(c[0]), encoded(c[1]), encoded(c[2]), 255};
        }
    return out;
}

// High-contrast blocks, so that a layer sampled a pixel off shows.
cv::Mat blocks(int width, int height) {
    // The fixed seed gives the same picture on every run. All four channels are random, alpha
    // included.
    cv::RNG rng(21);
    cv::Mat small(height / 3 + 1, width / 3 + 1, CV_8UC4);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::Mat image;
    cv::resize(small, image, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    return image;
}

// A sharp disc in front of a background sloping away: every layer is used.
cv::Mat sceneDistance(int width, int height) {
    cv::Mat d(height, width, CV_32FC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * 0.4, dy = y - height * 0.5;
            // The disc's radius is a third of the height. Outside it the distance starts at 0.1 on
            // the left and reaches 1 at three quarters of the width.
            d.at<float>(y, x) = dx * dx + dy * dy < height * height / 9.0
                                    ? 0.0f
                                    : static_cast<float>(std::min(1.0, 0.1 + 1.2 * x / width));
        }
    return d;
}

TEST(DepthOfFieldTest, TheRenderIsItsStepsDonePlainly) {
    struct Case {
        int width, height;
        int outputWidth;
        double aperture;
    };
    const Case cases[] = {
        {301, 203, 301, 0.5}, {301, 203, 301, 1.4}, {301, 203, 301, 4.5}, {301, 203, 301, 22.0},
        {301, 203, 111, 0.5}, {301, 203, 111, 2.8}, {160, 120, 160, 0.7}, {160, 120, 53, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " at " << c.outputWidth << " f/" << c.aperture);
        const cv::Mat photo = blocks(c.width, c.height);
        // The distance map is about a quarter of the photo's size, 76 × 51 for 301 × 203, so its
        // enlargement is compared too.
        const cv::Mat distance = sceneDistance(c.width / 4 + 1, c.height / 4 + 1);
        cv::Mat image = photo;
        if (c.outputWidth != c.width)
            cv::resize(photo, image, cv::Size(c.outputWidth, c.height * c.outputWidth / c.width), 0, 0,
                       cv::INTER_AREA);
        const double scale = static_cast<double>(c.outputWidth) / c.width;
        // The short side stays that of the full photo even for a reduced output; scale alone
        // carries the reduction.
        const int shortSide = std::min(c.width, c.height);

        const cv::Mat rendered = DepthOfField::render(image, distance, c.aperture, scale, shortSide);
        const cv::Mat plain = plainRender(image, distance, c.aperture, scale, shortSide);
        ASSERT_EQ(rendered.size(), image.size());
        cv::Mat diff;
        cv::absdiff(rendered, plain, diff);
        double worst = 0;
        // minMaxLoc takes a single channel, so reshape(1) lays the four channels out side by side.
        cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
        // Float sums in another order, and the encoding rounded in another
        // space, move a code by one at most.
        EXPECT_LE(worst, 1);
        // The total counts pixels but the reshaped matrix counts channels, so at most about one
        // channel value in 200 may differ.
        EXPECT_LT(cv::countNonZero(diff.reshape(1)), static_cast<int>(diff.total()) / 50);
        // The picture did change where it should: this is no identity pair.
        if (c.aperture < 4) {
            // The norm sums all channels, so this asks for an average change of more than 10 per
            // pixel over the four together.
            EXPECT_GT(cv::norm(rendered, image, cv::NORM_L1) / image.total(), 10);
        }
    }
}

TEST(DepthOfFieldTest, AWorkspaceKeptAcrossRendersChangesNoPixel) {
    const cv::Mat photo = blocks(240, 160);
    const cv::Mat distance = sceneDistance(61, 41);
    cv::Mat small;
    cv::resize(photo, small, cv::Size(90, 60), 0, 0, cv::INTER_AREA);
    DepthOfField::Workspace memory;
    struct Case {
        const cv::Mat* image;
        double aperture;
    };
    // Sizes and layer counts change from one render to the next and back.
    for (const Case& c : {Case{&photo, 0.5}, Case{&photo, 4.5}, Case{&small, 0.5}, Case{&photo, 0.5},
                          Case{&small, 1.4}, Case{&small, 1.4}}) {
        SCOPED_TRACE(testing::Message() << c.image->cols << " f/" << c.aperture);
        // The small image is 90 wide, so its scale is 0.375, while the short side passed stays the
        // full photo's 160.
        const double scale = c.image->cols / 240.0;
        const cv::Mat once = DepthOfField::render(*c.image, distance, c.aperture, scale, 160);
        const cv::Mat kept = DepthOfField::render(*c.image, distance, c.aperture, scale, 160, &memory);
        // The infinity norm is the largest single difference, so 0 means that every channel of
        // every pixel is equal.
        EXPECT_EQ(cv::norm(once, kept, cv::NORM_INF), 0);
    }
}

} // namespace
} // namespace MediaBrowser
