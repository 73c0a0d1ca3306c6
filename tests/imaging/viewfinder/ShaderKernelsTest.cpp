// The renderer's planar conversion and marking kernels against their plain
// definitions, on small generated pictures of odd sizes, split into bands as
// the renderer's queue splits them.

#include "imaging/ShaderLibrary.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/ComputeCommandEncoder.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/ImageGaussianBlur.h"
#include "platform/gpu/ImageSobel.h"
#include "platform/media/HalfFloat.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

namespace {

struct Kernels : ::testing::Test {
    gpu::DevicePtr device = gpu::Device::systemDefault();
    gpu::CommandQueuePtr queue = device->makeCommandQueue();

    void SetUp() override {
        ShaderLibrary::install();
        queue->setBandPool(device->frameBandPool());
    }
    gpu::TexturePtr texture(const cv::Mat& m, gpu::PixelFormat format) {
        auto t = device->makeTexture(gpu::TextureDescriptor::texture2D(format, m.cols, m.rows));
        t->replaceRegion(m.data, m.step[0]);
        return t;
    }
    gpu::TexturePtr blank(int w, int h) {
        return texture(cv::Mat(h, w, CV_8UC4, cv::Scalar::all(0)), gpu::PixelFormat::bgra8Unorm);
    }
    static cv::Mat read(const gpu::TexturePtr& t) {
        gpu::Texture::Mapping m(*t);
        return m.mat().clone();
    }
    void run(const char* name, std::initializer_list<gpu::TexturePtr> textures, int w, int h) {
        auto cb = queue->makeCommandBuffer();
        encode(*cb, name, textures, nullptr, w, h);
        cb->commit();
    }
    void encode(gpu::CommandBuffer& cb, const char* name, std::initializer_list<gpu::TexturePtr> textures,
                const gpu::BufferPtr& buffer, int w, int h) {
        auto function = device->makeDefaultLibrary()->makeFunction(name);
        ASSERT_TRUE(function);
        auto encoder = cb.makeComputeCommandEncoder();
        encoder->setComputePipelineState(device->makeComputePipelineState(function));
        std::size_t i = 0;
        for (const auto& t : textures)
            encoder->setTexture(t, i++);
        if (buffer) encoder->setBuffer(buffer, 0, 0);
        encoder->dispatchThreadgroups({std::uint32_t((w + 7) / 8), std::uint32_t((h + 7) / 8), 1}, {8, 8, 1});
        encoder->endEncoding();
    }
    /// Luma of flat areas, hard edges, soft ramps and noise, with blown
    /// highlights: texels on both sides of every threshold.
    static cv::Mat luma(int w, int h) {
        cv::Mat m(h, w, CV_8UC1);
        cv::RNG rng(w * 131 + h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int v = (x / 9 + y / 7) % 2 ? 252 : 40;
                if (x % 23 > 15) v = (x * 13 + y * 5) % 256;
                if (y % 19 > 14) v = rng.uniform(0, 256);
                m.at<std::uint8_t>(y, x) = std::uint8_t(v);
            }
        return m;
    }
    static cv::Mat picture(int w, int h) {
        cv::Mat m(h, w, CV_8UC4);
        cv::RNG(w + h * 7).fill(m, cv::RNG::UNIFORM, 0, 256);
        return m;
    }
};

cv::Vec4b opaque(const std::uint8_t (&bgr)[3]) {
    return cv::Vec4b(bgr[0], bgr[1], bgr[2], 255);
}

const cv::Size sizes[] = {{61, 47}, {1, 1}, {2, 9}, {33, 2}, {129, 17}};

} // namespace

TEST_F(Kernels, PlanarConversionGivesEachTexelItsFullRangeColour) {
    // Full-range BT.709 in 16-bit fixed point, each channel clamped; a luma
    // column takes the chroma sample of its pair, or the plane's last one
    // past its edge.
    auto expected = [](const cv::Mat& l, const cv::Mat& c, int x, int y) {
        const cv::Vec2b s = c.at<cv::Vec2b>(std::min(y / 2, c.rows - 1), std::min(x / 2, c.cols - 1));
        const int cb = s[0] - 128, cr = s[1] - 128, v = l.at<std::uint8_t>(y, x);
        auto channel = [&](int offset) { return std::uint8_t(std::clamp(v + offset, 0, 255)); };
        return cv::Vec4b(channel((121609 * cb + 32768) >> 16),
                         channel((-12276 * cb - 30679 * cr + 32768) >> 16),
                         channel((103206 * cr + 32768) >> 16), 255);
    };
    // Widths round the conversion's runs of sixteen, and chroma planes as
    // wide as half the luma, rounded up or down.
    const struct {
        int w, h, chromaWidth;
    } cases[] = {{61, 47, 31}, {1, 1, 1}, {2, 9, 1}, {33, 2, 16}, {129, 17, 65}, {64, 4, 32}, {48, 5, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", chroma " << c.chromaWidth);
        cv::Mat l = luma(c.w, c.h);
        // Chroma at the extremes as well as in between, so that sums run
        // past both ends of a byte.
        cv::Mat chroma(std::max(1, (c.h + 1) / 2), c.chromaWidth, CV_8UC2);
        cv::RNG(c.w * 7 + c.h).fill(chroma, cv::RNG::UNIFORM, 0, 256);
        for (int y = 0; y < chroma.rows; ++y)
            for (int x = 0; x < chroma.cols; x += 3)
                chroma.at<cv::Vec2b>(y, x) = (x + y) % 2 ? cv::Vec2b(0, 255) : cv::Vec2b(255, 0);
        auto out = blank(c.w, c.h);
        run("planarToRgba",
            {texture(l, gpu::PixelFormat::r8Unorm), texture(chroma, gpu::PixelFormat::rg8Unorm), out}, c.w,
            c.h);
        const cv::Mat got = read(out);
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                wrong += got.at<cv::Vec4b>(y, x) != expected(l, chroma, x, y);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Kernels, MarkingKernelsPaintExactlyTheTexelsTheirDefinitionMarks) {
    // Which texels of a luma plane each kernel marks, from its definition:
    // the Sobel filter's magnitude reaching the peaking level, and the
    // stripes over blown highlights.
    struct Marking {
        const char* kernel;
        const std::uint8_t (&colour)[3];
        std::function<cv::Mat(const cv::Mat& luma)> marks; // 8-bit, non-zero where marked
    };
    const Marking markings[] = {
        {"focusPeaking", ShaderLibrary::peakingColorBGR,
         [&](const cv::Mat& luma) {
             auto edges = device->makeTexture(
                 gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r8Unorm, luma.cols, luma.rows));
             gpu::ImageSobel sobel(device);
             sobel.setEdgeMode(gpu::EdgeMode::clamp);
             auto cb = queue->makeCommandBuffer();
             EXPECT_TRUE(sobel.encode(*cb, texture(luma, gpu::PixelFormat::r8Unorm), edges));
             cb->commit();
             return cv::Mat(read(edges) >= ShaderLibrary::peakingLevel);
         }},
        {"clippingWarnings", ShaderLibrary::clippingColorBGR,
         [](const cv::Mat& luma) {
             cv::Mat m(luma.size(), CV_8UC1);
             for (int y = 0; y < luma.rows; ++y)
                 for (int x = 0; x < luma.cols; ++x)
                     m.at<std::uint8_t>(y, x) = luma.at<std::uint8_t>(y, x) >= ShaderLibrary::clippingLevel &&
                                                (x + y) % ShaderLibrary::clippingStripePeriod <
                                                    ShaderLibrary::clippingStripePeriod / 2;
             return m;
         }},
    };
    for (const auto& marking : markings) {
        for (const auto size : sizes) {
            for (const bool inPlace : {true, false}) {
                const int w = size.width, h = size.height;
                const cv::Mat l = luma(w, h), in = picture(w, h), marks = marking.marks(l);
                const auto source = texture(in, gpu::PixelFormat::bgra8Unorm);
                const auto target = inPlace ? source : blank(w, h);
                run(marking.kernel, {texture(l, gpu::PixelFormat::r8Unorm), source, target}, w, h);
                const cv::Mat out = read(target);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const cv::Vec4b expected =
                            marks.at<std::uint8_t>(y, x) ? opaque(marking.colour) : in.at<cv::Vec4b>(y, x);
                        ASSERT_EQ(out.at<cv::Vec4b>(y, x), expected)
                            << marking.kernel << ", " << w << " x " << h << (inPlace ? " in place" : "")
                            << " at " << x << ", " << y;
                    }
                }
                if (w * h > 100) {
                    EXPECT_GT(cv::countNonZero(marks), 0) << marking.kernel << ", " << w << " x " << h;
                }
            }
        }
    }
}

TEST_F(Kernels, PortraitOnTheBlursSmallPictureBlendsAsOnTheWholeBlurredPicture) {
    // The viewfinder blends with the blur's small picture, enlarged a row at
    // a time where a row blends; the blur written at full size must give the
    // same texels. Pictures with partial blocks at the right and bottom and
    // alphas below opaque, reductions by 4 and 8, depth maps of their own
    // sizes with rows all in focus, all far, not a number and zero, in place
    // and not, with and without a focus depth.
    struct Case {
        int width, height;
        float sigma;
        int depthWidth, depthHeight;
    };
    const Case cases[] = {
        {317, 239, 10.0f, 40, 30}, {61, 47, 10.0f, 7, 5}, {203, 121, 5.0f, 1, 1}, {130, 129, 10.0f, 33, 2}};
    const float focus = 1.5f;
    auto metres = [&](double u, double v) {
        if (v < 0.25) return focus;
        if (v < 0.35) return std::numeric_limits<float>::quiet_NaN();
        if (v > 0.8) return 6.0f;
        if (u < 0.15) return 0.0f;
        return float(1.2 + 3 * u);
    };
    for (const auto& c : cases) {
        cv::Mat depth(c.depthHeight, c.depthWidth, CV_16UC1);
        for (int r = 0; r < depth.rows; ++r)
            for (int x = 0; x < depth.cols; ++x)
                depth.at<std::uint16_t>(r, x) =
                    media::floatToHalf(metres((x + 0.5) / depth.cols, (r + 0.5) / depth.rows));
        const auto depthTexture = texture(depth, gpu::PixelFormat::r16Float);
        const cv::Mat in = picture(c.width, c.height);
        gpu::ImageGaussianBlur blur(device, c.sigma);
        blur.setEdgeMode(gpu::EdgeMode::clamp);
        const auto size = blur.reducedSize(c.width, c.height);
        ASSERT_TRUE(size) << c.width << " x " << c.height;
        for (const float focusDepth : {focus, 0.0f}) {
            auto threshold = device->makeBuffer(&focusDepth, sizeof focusDepth, 0);
            for (const bool inPlace : {true, false}) {
                // Blurred at full size, read from the picture.
                const auto wholeSource = texture(in, gpu::PixelFormat::bgra8Unorm);
                const auto whole = blank(c.width, c.height);
                const auto wholeTarget = inPlace ? wholeSource : blank(c.width, c.height);
                auto cb = queue->makeCommandBuffer();
                ASSERT_TRUE(blur.encode(*cb, wholeSource, whole));
                encode(*cb, "portrait", {wholeSource, whole, depthTexture, wholeTarget}, threshold, c.width,
                       c.height);
                cb->commit();
                // The small picture, from block sums taken in the same buffer.
                const auto source = texture(in, gpu::PixelFormat::bgra8Unorm);
                const auto small = blank(size->width, size->height);
                const auto target = inPlace ? source : blank(c.width, c.height);
                cb = queue->makeCommandBuffer();
                ASSERT_TRUE(blur.encodeBlockSums(*cb, source));
                ASSERT_TRUE(blur.encodeReduced(*cb, source, small));
                encode(*cb, "portrait", {source, small, depthTexture, target}, threshold, c.width, c.height);
                cb->commit();
                const cv::Mat expected = read(wholeTarget), got = read(target);
                const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) +
                                         (focusDepth > 0 ? "" : ", no focus") + (inPlace ? ", in place" : "");
                int sharpRows = 0, blendedRows = 0;
                for (int y = 0; y < c.height; ++y) {
                    const bool sharp = cv::norm(expected.row(y), in.row(y), cv::NORM_INF) == 0;
                    (sharp ? sharpRows : blendedRows) += 1;
                    for (int x = 0; x < c.width; ++x)
                        ASSERT_EQ(got.at<cv::Vec4b>(y, x), expected.at<cv::Vec4b>(y, x))
                            << what << " at " << x << ", " << y;
                }
                if (!(focusDepth > 0)) {
                    EXPECT_EQ(blendedRows, 0) << what;
                } else if (c.depthHeight > 1) {
                    EXPECT_GT(sharpRows, 0) << what;
                    EXPECT_GT(blendedRows, 0) << what;
                }
            }
        }
    }
}
