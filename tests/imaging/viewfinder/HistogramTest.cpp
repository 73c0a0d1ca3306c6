/*
 * Checks the luma histogram from counting to drawing. The counting tests feed buffers with known
 * pixels to the shared calculator, which sorts the 256 luma values into 64 buckets of four. The
 * view tests hand finished histograms to a view and read the drawn image back pixel by pixel. An
 * empty histogram links the two halves: the calculator returns it when there is no luma to count,
 * and the view then keeps its last picture.
 */
#include "ViewfinderTestSupport.h"

#include "imaging/HistogramCalculator.h"
#include "imaging/views/HistogramView.h"
#include "platform/ui/DeviceEnvironment.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

/// A 4:2:0 buffer whose row padding is filled with 255, so that counting
/// it would show in bucket 63.
media::PixelBufferPtr paddedLuma(int w, int h, const std::function<std::uint8_t(int, int)>& luma) {
    auto buffer = media::PixelBuffer::create(w, h, media::PixelFormat::yuv420BiPlanarFullRange, {64, 32});
    // Held while the base address is in use and released on return.
    media::PixelBufferLock lock(*buffer);
    auto* base = static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(0));
    const std::size_t stride = buffer->bytesPerRowOfPlane(0);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = base + y * stride;
        // Runs over the whole stride, not just the width, to reach the padding.
        for (std::size_t x = 0; x < stride; ++x)
            row[x] = x < std::size_t(w) ? luma(int(x), y) : 255;
    }
    return buffer;
}

class TapRecorder : public HistogramViewDelegate {
public:
    void histogramTapped(HistogramView& view) override { tapped.push_back(&view); }
    std::vector<HistogramView*> tapped;
};

} // namespace

// The expected counts come from the same formula as the pixels, divided by 4 for the bucket.
TEST(HistogramCalculator, CountsTheLumaPlaneOnly) {
    const int w = 101 * 2, h = 37 * 2; // widths that leave remainders in every loop
    auto buffer = paddedLuma(w, h, [](int x, int y) { return std::uint8_t((x * 7 + y * 13) % 256); });
    std::vector<std::size_t> expected(64, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ++expected[((x * 7 + y * 13) % 256) / 4];
    auto sample = media::SampleBuffer::create(buffer, media::MediaTime(0, 600));
    const Histogram got = HistogramCalculator::shared()->calculateLumaHistogram(*sample);
    EXPECT_EQ(got, expected);
    // The total must be 202 * 74 = 14948; chroma bytes or padding would raise it.
    EXPECT_EQ(std::accumulate(got.begin(), got.end(), std::size_t(0)), std::size_t(w * h));
}

TEST(HistogramCalculator, EdgeBuckets) {
    const auto& calc = *HistogramCalculator::shared();
    auto zeros = paddedLuma(64, 48, [](int, int) { return 0; });
    Histogram h = calc.calculateLumaHistogram(*zeros);
    ASSERT_EQ(h.size(), 64u);
    EXPECT_EQ(h[0], 64u * 48u);
    EXPECT_EQ(std::accumulate(h.begin() + 1, h.end(), std::size_t(0)), 0u);

    // Luma 252 to 255 all divide down to 63, so the top bucket takes every pixel.
    auto top = paddedLuma(64, 48, [](int x, int) { return std::uint8_t(252 + x % 4); });
    h = calc.calculateLumaHistogram(*top);
    EXPECT_EQ(h[63], 64u * 48u);
    EXPECT_EQ(std::accumulate(h.begin(), h.end() - 1, std::size_t(0)), 0u);
}

TEST(HistogramCalculator, NoLumaPlaneGivesNothing) {
    const auto& calc = *HistogramCalculator::shared();
    EXPECT_TRUE(
        calc.calculateLumaHistogram(*media::SampleBuffer::create(nullptr, media::MediaTime(0, 1))).empty());
    auto bgra = media::PixelBuffer::create(8, 8, media::PixelFormat::bgra32);
    EXPECT_TRUE(calc.calculateLumaHistogram(*bgra).empty());
    auto matte = media::PixelBuffer::create(8, 8, media::PixelFormat::oneComponent8);
    // A single 8-bit plane counts as luma. The 64 here is the number of pixels, 8 * 8, all zero in
    // a new buffer, not the number of buckets.
    EXPECT_EQ(calc.calculateLumaHistogram(*matte)[0], 64u);
}

// The environment is declared before the view, so it is in place when the view is constructed. A
// scale of 1 makes one point one pixel, which lets the tests count pixels as heights.
struct HistogramViewTest : ::testing::Test {
    ui::ScopedDeviceEnvironment environment;
    HistogramView view;

    void SetUp() override {
        environment->setScale(1);
        view.setFrame(QRectF(0, 0, 138, 58));
    }
    /// Opaque pixels of the drawn image in column x.
    int columnHeight(int x) {
        const QImage& img = view.histogramImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            n += qAlpha(img.pixel(x, y)) > 0;
        return n;
    }
};

// The largest bucket sets the scale, so a histogram of zeros has nothing to divide by. Each bucket
// still gets a line one point high.
TEST_F(HistogramViewTest, ZeroMaximumDrawsOnePointLines) {
    view.setHistogram(Histogram(64, 0));
    const QImage& img = view.histogramImage();
    ASSERT_EQ(img.width(), 128);
    ASSERT_EQ(img.height(), 58);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(columnHeight(2 * i), 1) << "bucket " << i;
    // Bucket i is drawn in column 2 * i, and the odd columns stay clear as gaps.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(columnHeight(2 * i + 1), 0) << "between " << i;
}

TEST_F(HistogramViewTest, LinesScaleToTheLargestBucket) {
    Histogram h(64, 0);
    h[0] = 1000;
    h[10] = 500;
    view.setHistogram(h);
    EXPECT_EQ(columnHeight(0), 58) << "full height";
    // 500 of 1000 gives half of the 58 points.
    EXPECT_EQ(columnHeight(20), 29);
    EXPECT_EQ(columnHeight(40), 1);
}

TEST_F(HistogramViewTest, EmptyHistogramKeepsThePicture) {
    Histogram h(64, 3);
    view.setHistogram(h);
    // A copy, not a reference: a reference would compare the view's image with itself.
    const QImage before = view.histogramImage();
    view.setHistogram({});
    EXPECT_EQ(view.histogramImage(), before);
    // The stored histogram is replaced even though the picture stays.
    EXPECT_TRUE(view.histogram().empty());
}

TEST_F(HistogramViewTest, TapsReachTheDelegate) {
    view.onTap(); // no delegate: nothing
    TapRecorder recorder;
    view.setDelegate(&recorder);
    view.onTap();
    ASSERT_EQ(recorder.tapped.size(), 1u);
    EXPECT_EQ(recorder.tapped[0], &view);
    EXPECT_EQ(view.backgroundColor(), HistogramView::NonSelectedColor);
    EXPECT_EQ(view.display->frame(), QRectF(5, 5, 128, 50));
}
