// Thumbnails against the full picture scaled down: what a small decode skips
// (libheif's full-size colour conversion, fresh memory) must not show.

#include "ImageTestSupport.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageSource.h"
#include "platform/image/PixelBufferPool.h"
#include "tests/platform/image/SampleFiles.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace image {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// Smooth colour ramps with a saturated patch: every channel and matrix term counts.
cv::Mat scene(int w, int h) {
    cv::Mat bgra(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            cv::Vec4b& p = bgra.at<cv::Vec4b>(y, x);
            // The patch fills the lower right quarter. At 384 x 256 it starts at x = 193, y = 129,
            // and its sharp edges are the hardest place for shared chroma.
            const bool patch = x > w / 2 && y > h / 2;
            // Values are in B, G, R, A order, so the patch is a strong red. Blue rises from left
            // to right as red falls, and green rises downwards.
            p = patch ? cv::Vec4b(20, 40, 230, 255)
                      : cv::Vec4b(static_cast<uchar>(255 * x / w), static_cast<uchar>(255 * y / h),
                                  static_cast<uchar>(255 - 255 * x / w), 255);
        }
    return bgra;
}

/// The scene through libheif at 4:2:0 (its encoder writes no colour box: read
/// as BT.601 at full range).
Bytes heic420(const cv::Mat& bgra) {
    Bytes rgb;
    for (int y = 0; y < bgra.rows; ++y)
        for (int x = 0; x < bgra.cols; ++x) {
            const cv::Vec4b p = bgra.at<cv::Vec4b>(y, x);
            // OpenCV holds blue first and makeHeic expects red first, so the channels are reversed
            // and alpha is dropped.
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    return test::makeHeic(bgra.cols, bgra.rows, rgb, 90, "420");
}

/// libheif's own RGB picture of the file, scaled to `size` by area.
cv::Mat libheifScaled(const Bytes& file, cv::Size size) {
    heif_context* ctx = heif_context_alloc();
    // The context reads straight from `file`, so those bytes must stay alive until
    // heif_context_free.
    heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(ctx, &handle);
    heif_image* image = nullptr;
    // Asking for interleaved RGB makes libheif upsample and convert at full size, giving a
    // reference that doesn't depend on the thumbnail path.
    heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    int stride = 0;
    const std::uint8_t* p = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    // This matrix borrows libheif's plane and its row stride without copying. It must not be used
    // after heif_image_release; the returned `bgr` has memory of its own.
    cv::Mat rgb(heif_image_get_height(image, heif_channel_interleaved),
                heif_image_get_width(image, heif_channel_interleaved), CV_8UC3, const_cast<std::uint8_t*>(p),
                static_cast<std::size_t>(stride));
    cv::Mat small, bgr;
    cv::resize(rgb, small, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, bgr, cv::COLOR_RGB2BGR);
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    return bgr;
}

struct HeicCase {
    const char* name;
    Bytes file;
};

// Each file is decoded to a thumbnail and compared with libheif's full decode reduced to the same
// size. The sources differ in chroma layout and in how their colour is described, so a wrong
// matrix or range in one of them shows up as a colour shift.
TEST(Thumbnails, AScaledHeicMatchesLibheifsFullPictureScaledDown) {
    const cv::Mat pixels = scene(384, 256);
    std::vector<HeicCase> cases = {
        {"identity matrix, 4:4:4", test::makeHeic(384, 256)},
        {"4:2:0 without a colour box", heic420(pixels)},
    };
    // And our own writer's files.
    const Bitmap bitmap = *Bitmap::copying(
        {pixels.cols, pixels.rows, pixels.step[0], pixels.data, PixelFormat::bgra8, nullptr, 0},
        BitmapLayout::bgrx8, ColorSpace::sRGB());
    // The image has to be added before finalize, and the file's bytes are read after it succeeds.
    auto destination = ImageDestination::createWithData(kUTTypeHEIC, 1);
    ASSERT_TRUE(destination);
    destination->addImage(bitmap, {});
    ASSERT_TRUE(destination->finalize());
    cases.push_back({"our writer", destination->data()});

    for (const HeicCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = ImageSource::createWithData(c.file);
        ASSERT_TRUE(source);
        // The longer side is brought to 100, so the height is 256 * 100 / 384 = 66.7, rounded to
        // 67. The reference below is scaled to the same 100 x 67.
        auto thumbnail = source->createThumbnailAtIndex(0, {100, false});
        ASSERT_TRUE(thumbnail);
        ASSERT_EQ(thumbnail->width(), 100);
        ASSERT_EQ(thumbnail->height(), 67);
        const cv::Mat got(thumbnail->height(), thumbnail->width(), CV_8UC4,
                          const_cast<std::uint8_t*>(thumbnail->data()), thumbnail->bytesPerRow());
        // Alpha is split off and checked by itself, because the reference has three channels. Its
        // minimum being 255 proves that no pixel is even partly transparent.
        std::vector<cv::Mat> channels;
        cv::split(got, channels);
        double minAlpha = 0;
        cv::minMaxLoc(channels[3], &minAlpha);
        EXPECT_EQ(minAlpha, 255) << "opaque";
        cv::Mat bgr;
        cv::merge(std::vector<cv::Mat>(channels.begin(), channels.begin() + 3), bgr);
        cv::Mat difference;
        cv::absdiff(bgr, libheifScaled(c.file, cv::Size(100, 67)), difference);
        double worst = 0;
        // minMaxLoc takes a single channel, so the three are laid side by side first; `worst` is
        // then the largest error in any channel of any pixel.
        cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
        const cv::Scalar mean = cv::mean(difference);
        // The two limits catch different errors: the mean, held below one level per channel,
        // reveals a slight tint over the whole picture, while the maximum reveals local damage.
        EXPECT_LT(std::max({mean[0], mean[1], mean[2]}), 1.0);
        EXPECT_LE(worst, 12) << "only along the patch's edge, where chroma is shared";
    }
}

// Pooled thumbnails are compared with one made without a pool, so stale bytes left in reused
// memory would appear as a difference.
TEST(Thumbnails, APoolHandsBackTheMemoryOfDroppedThumbnails) {
    const Bytes file = test::makeJpeg(320, 240, 6);
    auto source = ImageSource::createWithData(file);
    ASSERT_TRUE(source);
    PixelBufferPool pool(8u * 1024 * 1024);
    ThumbnailOptions pooled{160, true, &pool};
    auto plain = source->createThumbnailAtIndex(0, {160, true});
    ASSERT_TRUE(plain);
    // Each thumbnail is destroyed at the end of its round and its memory goes back to the pool.
    // The first round has nothing to reuse, which leaves the second and third for the count of 2
    // expected below.
    for (int i = 0; i < 3; ++i) {
        auto thumbnail = source->createThumbnailAtIndex(0, pooled);
        ASSERT_TRUE(thumbnail);
        // The 320 x 240 picture fits 160 as 160 x 120, and the quarter turn makes it 120 x 160.
        ASSERT_EQ(thumbnail->width(), plain->width()) << "turned by orientation 6";
        ASSERT_EQ(thumbnail->height(), plain->height());
        // Rows are compared over width * 4 bytes, because the two bitmaps may have different
        // strides and their padding isn't part of the picture.
        for (int r = 0; r < plain->height(); ++r)
            ASSERT_EQ(0, std::memcmp(thumbnail->data() + r * thumbnail->bytesPerRow(),
                                     plain->data() + r * plain->bytesPerRow(), plain->width() * 4u));
    }
    EXPECT_GE(pool.reuseCount(), 2u) << "later thumbnails reuse the earlier ones' memory";
    EXPECT_GT(pool.freeBytes(), 0u);
    // Memory kept for reuse must stay within the limit given to the pool's constructor.
    EXPECT_LE(pool.freeBytes(), 8u * 1024 * 1024);
}

/// TurboJPEG's own decode of the whole stream at `eighths` eighths, B, G, R, A.
cv::Mat turboJpeg(const Bytes& file, int eighths) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, space = 0;
    // The header has to be read first, since the output matrix is sized from it.
    tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &subsampling, &space);
    const tjscalingfactor f{eighths, 8};
    // TJSCALED rounds up: at 3 eighths, 2000 x 1500 becomes 750 x 563, as 562.5 goes up.
    cv::Mat out(TJSCALED(h, f), TJSCALED(w, f), CV_8UC4);
    tjDecompress2(tj, file.data(), file.size(), out.data, out.cols, static_cast<int>(out.step[0]), out.rows,
                  TJPF_BGRA, 0);
    tjDestroy(tj);
    return out;
}

// The comparison is exact, with no tolerance, so a seam between bands or a different scaling
// factor fails the test.
TEST(Thumbnails, ALargeJpegDecodedInBandsHasTheOnePieceDecodesPixels) {
    const Bytes file = test::makeJpeg(2000, 1500, std::nullopt, 77);
    auto source = ImageSource::createWithData(file);
    ASSERT_TRUE(source);
    struct Case {
        int maxPixelSize;
        int eighths;
    };
    // The sizes fall exactly on TurboJPEG's scaling steps: 750 / 2000 is 3/8 and 1000 / 2000 is
    // 4/8. No further resize is then needed, which would rule out equal bytes. A size of 0 selects
    // the full image.
    for (const Case c : {Case{0, 8}, Case{750, 3}, Case{1000, 4}}) {
        SCOPED_TRACE(c.maxPixelSize);
        auto bitmap = c.maxPixelSize ? source->createThumbnailAtIndex(0, {c.maxPixelSize, true})
                                     : source->createImageAtIndex(0);
        ASSERT_TRUE(bitmap);
        const cv::Mat expected = turboJpeg(file, c.eighths);
        ASSERT_EQ(bitmap->width(), expected.cols);
        ASSERT_EQ(bitmap->height(), expected.rows);
        for (int r = 0; r < expected.rows; ++r)
            ASSERT_EQ(0, std::memcmp(bitmap->data() + r * bitmap->bytesPerRow(), expected.ptr(r),
                                     static_cast<std::size_t>(expected.cols) * 4))
                << "row " << r;
    }
    // A cut-off stream is refused as the one-piece decode refuses it.
    Bytes cut = file;
    // Two thirds of the file keeps the headers whole, so the source can still be created and the
    // failure comes when the pixels are decoded.
    cut.resize(cut.size() * 2 / 3);
    auto truncated = ImageSource::createWithData(cut);
    ASSERT_TRUE(truncated);
    std::string error;
    EXPECT_FALSE(truncated->createImageAtIndex(0, &error));
    // The text comes from libjpeg's own message about a premature end, so this also checks that
    // the decoder's reason reaches the caller.
    EXPECT_NE(error.find("Premature end"), std::string::npos) << error;
}

} // namespace
} // namespace image
