#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/ImageGaussianBlur.h"
#include "platform/gpu/ImageLanczosScale.h"
#include "platform/gpu/ImageSobel.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using namespace gpu;

namespace {

struct Filters : ::testing::Test {
    DevicePtr device = Device::systemDefault();
    CommandQueuePtr queue = device->makeCommandQueue();

    TexturePtr texture(const cv::Mat& m, PixelFormat f) {
        auto t = device->makeTexture(TextureDescriptor::texture2D(f, m.cols, m.rows));
        t->replaceRegion(m.data, m.step[0]);
        return t;
    }
    TexturePtr blank(PixelFormat f, int w, int h) {
        return device->makeTexture(TextureDescriptor::texture2D(f, w, h));
    }
    cv::Mat read(const TexturePtr& t) {
        Texture::Mapping m(*t);
        return m.mat().clone();
    }
    void run(UnaryImageKernel& k, const TexturePtr& s, const TexturePtr& d) {
        auto cb = queue->makeCommandBuffer();
        ASSERT_TRUE(k.encode(*cb, s, d));
        cb->commit();
    }
    static cv::Mat noise(int w, int h, int type, int seed) {
        cv::Mat m(h, w, type);
        cv::RNG rng(seed);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        return m;
    }
};

} // namespace

TEST_F(Filters, SobelMatchesTheGradientLength) {
    cv::Mat src = noise(61, 47, CV_8UC1, 1);
    cv::Mat gx, gy, ref;
    cv::Sobel(src, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(src, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::magnitude(gx, gy, ref);
    ref.convertTo(ref, CV_8U); // saturates at 255

    ImageSobel sobel(device);
    sobel.setEdgeMode(EdgeMode::clamp);
    auto out = blank(PixelFormat::r8Unorm, 61, 47);
    run(sobel, texture(src, PixelFormat::r8Unorm), out);
    cv::Mat diff;
    cv::absdiff(read(out), ref, diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    EXPECT_LE(worst, 1) << "edges included: the clamp mode reads the border texels";
}

TEST_F(Filters, SobelOfAFlatImageIsZeroOnlyWithClamp) {
    cv::Mat flat(20, 20, CV_8UC1, cv::Scalar(200));
    auto out = blank(PixelFormat::r8Unorm, 20, 20);
    ImageSobel sobel(device);
    sobel.setEdgeMode(EdgeMode::clamp);
    run(sobel, texture(flat, PixelFormat::r8Unorm), out);
    EXPECT_EQ(cv::countNonZero(read(out)), 0);
    sobel.setEdgeMode(EdgeMode::zero);
    run(sobel, texture(flat, PixelFormat::r8Unorm), out);
    cv::Mat z = read(out);
    EXPECT_EQ(z.at<std::uint8_t>(10, 10), 0);
    EXPECT_EQ(z.at<std::uint8_t>(0, 10), 255) << "zero edges make the border an edge";
}

// The Gaussian from its definition: a sampled, normalised kernel reaching
// four sigma, applied across then down with the edge texels repeated.
cv::Mat referenceGaussian(const cv::Mat& src, double sigma) {
    const int radius = int(std::ceil(4 * sigma));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& k : kernel)
        k /= sum;
    const int cn = src.channels();
    cv::Mat across(src.rows, src.cols, CV_64FC(cn)), out(src.rows, src.cols, src.type());
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x)
            for (int c = 0; c < cn; ++c) {
                double acc = 0;
                for (int i = -radius; i <= radius; ++i)
                    acc += kernel[i + radius] *
                           src.ptr<std::uint8_t>(y)[std::clamp(x + i, 0, src.cols - 1) * cn + c];
                across.ptr<double>(y)[x * cn + c] = acc;
            }
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x)
            for (int c = 0; c < cn; ++c) {
                double acc = 0;
                for (int i = -radius; i <= radius; ++i)
                    acc += kernel[i + radius] *
                           across.ptr<double>(std::clamp(y + i, 0, src.rows - 1))[x * cn + c];
                out.ptr<std::uint8_t>(y)[x * cn + c] = cv::saturate_cast<std::uint8_t>(acc);
            }
    return out;
}

TEST_F(Filters, GaussianBlurIsExactForSmallSigma) {
    cv::Mat src = noise(80, 60, CV_8UC4, 2);
    const cv::Mat ref = referenceGaussian(src, 2.0);
    ImageGaussianBlur blur(device, 2.0f);
    blur.setEdgeMode(EdgeMode::clamp);
    auto out = blank(PixelFormat::bgra8Unorm, 80, 60);
    run(blur, texture(src, PixelFormat::bgra8Unorm), out);
    // Within one level: the kernel's reach and the rounding of its weights may differ.
    EXPECT_LE(cv::norm(read(out), ref, cv::NORM_INF), 1);
}

TEST_F(Filters, LargeSigmaStaysCloseToTheExactBlur) {
    // A picture with hard edges and fine detail, the worst case for the
    // reduced-size blur.
    cv::Mat src(480, 640, CV_8UC4, cv::Scalar(30, 30, 30, 255));
    cv::rectangle(src, cv::Rect(100, 80, 200, 150), cv::Scalar(250, 240, 10, 255), cv::FILLED);
    cv::circle(src, cv::Point(450, 300), 90, cv::Scalar(0, 120, 255, 255), cv::FILLED);
    cv::Mat detail = noise(640, 120, CV_8UC4, 3);
    detail.copyTo(src(cv::Rect(0, 360, 640, 120)));

    cv::Mat ref;
    const int k = int(std::ceil(10.0 * 4)) * 2 + 1;
    cv::GaussianBlur(src, ref, cv::Size(k, k), 10.0, 10.0, cv::BORDER_REPLICATE);
    ImageGaussianBlur blur(device, 10.0f);
    blur.setEdgeMode(EdgeMode::clamp);
    auto out = blank(PixelFormat::bgra8Unorm, 640, 480);
    run(blur, texture(src, PixelFormat::bgra8Unorm), out);
    cv::Mat got = read(out);
    // Replicated edges of a noisy border weigh a handful of texels heavily;
    // the reduced copy has averaged them first, so the border may differ more.
    const cv::Rect inner(20, 20, 600, 440);
    EXPECT_LE(cv::norm(got(inner), ref(inner), cv::NORM_INF), 6);
    EXPECT_LE(cv::norm(got, ref, cv::NORM_INF), 40);
    EXPECT_LE(cv::norm(got, ref, cv::NORM_L1) / double(got.total() * 4), 1.0);
}

// FNV-1a of a picture's texels, row by row.
std::uint64_t fingerprint(const cv::Mat& m) {
    std::uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < m.rows; ++y)
        for (std::size_t i = 0; i < std::size_t(m.cols) * m.elemSize(); ++i)
            h = (h ^ m.ptr(y)[i]) * 1099511628211ull;
    return h;
}

TEST_F(Filters, ReducedBlursKeepTheirTexels) {
    // The reduced blur is an approximation whose every texel the viewfinder
    // shows: work done on its speed must leave each one as it was. Sizes
    // that leave partial blocks at the right and bottom, both formats, both
    // edge modes, a clip, and reductions by 4 and 8.
    struct Case {
        int width, height, type;
        float sigma;
        EdgeMode edges;
        std::optional<TexelRect> clip;
        std::uint64_t expected; // as the blur gave when it was written
    };
    const Case cases[] = {
        {317, 239, CV_8UC4, 10.0f, EdgeMode::clamp, std::nullopt, 0xb935b27b7d5304e4ull},
        {317, 239, CV_8UC1, 10.0f, EdgeMode::clamp, std::nullopt, 0x5bb49fd0f5e9076aull},
        {317, 239, CV_8UC4, 10.0f, EdgeMode::zero, std::nullopt, 0x28d2e74e41cfb20full},
        {203, 121, CV_8UC4, 5.0f, EdgeMode::clamp, std::nullopt, 0xa5c4617005e6e1b9ull},
        {317, 239, CV_8UC4, 10.0f, EdgeMode::clamp, TexelRect{101, 77, 90, 61}, 0x7b3f4e0df92cb24aull},
    };
    for (const auto& c : cases) {
        cv::Mat src = noise(c.width, c.height, c.type, c.width + c.type);
        cv::rectangle(src, cv::Rect(c.width / 5, c.height / 4, c.width / 3, c.height / 3),
                      cv::Scalar::all(250), cv::FILLED);
        const auto format = c.type == CV_8UC4 ? PixelFormat::bgra8Unorm : PixelFormat::r8Unorm;
        ImageGaussianBlur blur(device, c.sigma);
        blur.setEdgeMode(c.edges);
        blur.setClipRect(c.clip);
        // Read from the picture, from block sums taken in the same buffer,
        // with sums left over from another buffer, which must not count, and
        // with sums taken from rows made before the picture is written (here
        // it stays blank: the blur of the whole picture reads only the sums).
        enum Sums { none, thisBuffer, anotherBuffer, madeRows };
        for (const Sums sums : {none, thisBuffer, anotherBuffer, madeRows}) {
            const bool summable = format == PixelFormat::bgra8Unorm && !c.clip;
            if (sums == madeRows && !summable) continue;
            const char* how = sums == none         ? "read"
                              : sums == thisBuffer ? "summed"
                              : sums == madeRows   ? "summed from made rows"
                                                   : "sums of another buffer";
            const auto source = sums == madeRows ? blank(format, c.width, c.height) : texture(src, format);
            auto out = blank(format, c.width, c.height);
            auto cb = queue->makeCommandBuffer();
            auto other = queue->makeCommandBuffer();
            if (sums == thisBuffer || sums == anotherBuffer) {
                ASSERT_TRUE(blur.encodeBlockSums(sums == thisBuffer ? *cb : *other, source));
            }
            if (sums == madeRows) {
                ASSERT_TRUE(blur.encodeBlockSums(*cb, source,
                                                 [&src](int y0, int y1, ImageGaussianBlur::RowTaker take) {
                                                     for (int y = y0; y < y1; ++y)
                                                         take(y, src.ptr<std::uint32_t>(y));
                                                 }));
            }
            EXPECT_EQ(blur.hasPendingSums(*cb, source), summable && (sums == thisBuffer || sums == madeRows))
                << how;
            other->commit();
            ASSERT_TRUE(blur.encode(*cb, source, out));
            cb->commit();
            EXPECT_EQ(fingerprint(read(out)), c.expected)
                << c.width << " x " << c.height << " sigma " << c.sigma << ", " << how << std::hex
                << " got 0x" << fingerprint(read(out));
        }
    }
}

TEST_F(Filters, BlurWritesOnlyTheClipRectangle) {
    cv::Mat src = noise(640, 480, CV_8UC4, 6);
    ImageGaussianBlur blur(device, 10.0f);
    blur.setEdgeMode(EdgeMode::clamp);
    auto whole = blank(PixelFormat::bgra8Unorm, 640, 480);
    run(blur, texture(src, PixelFormat::bgra8Unorm), whole);
    const gpu::TexelRect clip{300, 200, 64, 48};
    blur.setClipRect(clip);
    auto clipped = blank(PixelFormat::bgra8Unorm, 640, 480);
    run(blur, texture(src, PixelFormat::bgra8Unorm), clipped);
    cv::Mat got = read(clipped);
    const cv::Rect r(clip.x, clip.y, clip.width, clip.height);
    EXPECT_LE(cv::norm(got(r), read(whole)(r), cv::NORM_INF), 3);
    got(r).setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::countNonZero(got.reshape(1)), 0) << "nothing outside the clip is written";
}

TEST_F(Filters, BlurInPlace) {
    cv::Mat src = noise(32, 32, CV_8UC1, 4);
    auto t = texture(src, PixelFormat::r8Unorm);
    ImageGaussianBlur blur(device, 1.0f);
    run(blur, t, t);
    EXPECT_GT(cv::norm(read(t), src, cv::NORM_INF), 0);
}

TEST_F(Filters, LanczosScalesKeepTheirTexels) {
    // The loupe shows every texel of the magnification: work done on its
    // speed must leave each one as it was. Both formats, magnifications and
    // a reduction, widths round a vector's and odd translations.
    struct Case {
        int width, height, type;
        int outWidth, outHeight;
        ScaleTransform transform;
        std::uint64_t expected; // as the scale gave when it was written
    };
    const Case cases[] = {
        {61, 47, CV_8UC4, 203, 161, {10, 10, -203.5, -150.25}, 0x7f425798fa9951dbull},
        {61, 47, CV_8UC1, 203, 161, {10, 10, -203.5, -150.25}, 0x12b98812f6f23635ull},
        {40, 30, CV_8UC4, 37, 29, {2.5, 3, -11, 7}, 0xdbbe3b07546f02e7ull},
        {97, 65, CV_8UC4, 45, 31, {0.45, 0.5, 0.3, 0}, 0xfedc32974ab9a094ull},
        {16, 9, CV_8UC4, 9, 5, {1, 1, 0.5, -0.5}, 0x1247398243cffe69ull},
    };
    for (const auto& c : cases) {
        cv::Mat src = noise(c.width, c.height, c.type, c.width * 3 + c.type);
        cv::rectangle(src, cv::Rect(c.width / 4, c.height / 3, c.width / 3, c.height / 4),
                      cv::Scalar::all(255), cv::FILLED);
        const auto format = c.type == CV_8UC4 ? PixelFormat::bgra8Unorm : PixelFormat::r8Unorm;
        ImageLanczosScale scale(device);
        ASSERT_TRUE(scale.setScaleTransform(c.transform));
        auto out = blank(format, c.outWidth, c.outHeight);
        run(scale, texture(src, format), out);
        EXPECT_EQ(fingerprint(read(out)), c.expected)
            << c.width << " x " << c.height << " to " << c.outWidth << " x " << c.outHeight << std::hex
            << " got 0x" << fingerprint(read(out));
    }
}

TEST_F(Filters, LanczosIdentityKeepsThePicture) {
    cv::Mat src = noise(40, 30, CV_8UC4, 5);
    ImageLanczosScale scale(device);
    ASSERT_TRUE(scale.setScaleTransform(ScaleTransform{1, 1, 0, 0}));
    auto out = blank(PixelFormat::bgra8Unorm, 40, 30);
    run(scale, texture(src, PixelFormat::bgra8Unorm), out);
    EXPECT_EQ(cv::norm(read(out), src, cv::NORM_INF), 0);
}

TEST_F(Filters, LanczosTransformPlacesTheSource) {
    // A magnification by 10 about the centre: source texel (20, 15) of a
    // 40 x 30 picture covers destination texels 200...209 x 150...159 in a
    // 400 x 300 destination when translate = (D - 10 S) / 2 = 0.
    cv::Mat src(30, 40, CV_8UC1, cv::Scalar(0));
    src.at<std::uint8_t>(15, 20) = 255;
    ImageLanczosScale scale(device);
    ASSERT_TRUE(scale.setScaleTransform(ScaleTransform{10, 10, 0, 0}));
    auto out = blank(PixelFormat::r8Unorm, 400, 300);
    run(scale, texture(src, PixelFormat::r8Unorm), out);
    cv::Mat got = read(out);
    cv::Point peak;
    cv::minMaxLoc(got, nullptr, nullptr, nullptr, &peak);
    EXPECT_NEAR(peak.x, 204.5, 1.0);
    EXPECT_NEAR(peak.y, 154.5, 1.0);
    EXPECT_EQ(got.at<std::uint8_t>(0, 0), 0);

    // A translation moves it by whole destination texels.
    ASSERT_TRUE(scale.setScaleTransform(ScaleTransform{10, 10, -50, 30}));
    run(scale, texture(src, PixelFormat::r8Unorm), out);
    cv::minMaxLoc(read(out), nullptr, nullptr, nullptr, &peak);
    EXPECT_NEAR(peak.x, 154.5, 1.0);
    EXPECT_NEAR(peak.y, 184.5, 1.0);
}

TEST_F(Filters, LanczosKeepsAFlatColourAndRefusesBadInput) {
    cv::Mat src(16, 16, CV_8UC4, cv::Scalar(10, 100, 200, 255));
    ImageLanczosScale scale(device);
    auto out = blank(PixelFormat::bgra8Unorm, 37, 5);
    run(scale, texture(src, PixelFormat::bgra8Unorm), out); // no transform: fill the destination
    EXPECT_EQ(cv::norm(read(out), cv::Mat(5, 37, CV_8UC4, cv::Scalar(10, 100, 200, 255)), cv::NORM_INF), 0);

    EXPECT_FALSE(scale.setScaleTransform(ScaleTransform{0, 1, 0, 0}));
    EXPECT_FALSE(scale.setScaleTransform(ScaleTransform{1, std::nan(""), 0, 0}));
    auto cb = queue->makeCommandBuffer();
    auto src8 = blank(PixelFormat::r8Unorm, 4, 4);
    EXPECT_FALSE(scale.encode(*cb, src8, out)) << "formats differ";
    EXPECT_FALSE(scale.encode(*cb, out, out)) << "in place is not offered";
}
