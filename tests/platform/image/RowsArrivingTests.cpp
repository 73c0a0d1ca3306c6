// A picture still being drawn is encoded band by band as its rows arrive:
// the JPEG bytes are those of the whole picture encoded at once, and a
// drawing that stops short gives no file.

#include "ImageTestSupport.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/internal/JpegCodec.h"
#include "platform/image/TypeIdentifiers.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace image;

// Rows released by a drawing thread a few at a time, or up to a row where it stops.
class Drawing : public RowsArriving {
public:
    explicit Drawing(int height, int stopsAt = -1) : height_(height), stopsAt_(stopsAt) {}
    void draw() {
        for (int y = 0; y < height_; y += 7) {
            std::lock_guard lock(mutex_);
            if (stopsAt_ >= 0 && y >= stopsAt_) {
                stopped_ = true;
                changed_.notify_all();
                return;
            }
            rows_ = std::min(height_, y + 7);
            changed_.notify_all();
        }
    }
    bool waitForRows(int rows) const override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return rows_ >= rows || stopped_; });
        return rows_ >= rows;
    }

private:
    int height_, stopsAt_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int rows_ = 0;
    bool stopped_ = false;
};

/// Ramps with grain; `harsh`: every byte at random, for the largest
/// coefficients of either sign.
std::vector<std::uint8_t> noisyPixels(int w, int h, int channels, std::size_t stride, bool harsh = false) {
    std::mt19937 rng(std::uint32_t(w * 31 + h));
    std::vector<std::uint8_t> px(stride * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * channels; ++x)
            px[std::size_t(y) * stride + std::size_t(x)] =
                harsh ? std::uint8_t(rng()) : std::uint8_t((x * 3 + y * 5 + int(rng() % 24)) & 255);
    return px;
}

TEST(RowsArriving, TheStreamIsTurboJpegsForTheWholePicture) {
    struct Case {
        int w, h;
        bool gray;
        double quality;
        bool harsh = false;
    };
    // From 0.96 up the blocks are coded apart from libjpeg's rows: edges
    // that end inside a block or a 4:2:0 pair, pictures taller than the rows
    // of blocks held at once, and the largest coefficients.
    const Case cases[] = {{640, 480, false, 0.99},       {479, 641, false, 0.95},  {333, 217, false, 0.7},
                          {17, 9, false, 1.0},           {1, 1, false, 0.9},       {201, 150, true, 0.95},
                          {64, 1000, true, 0.99},        {479, 641, false, 0.99},  {333, 217, false, 0.96},
                          {1, 1, false, 0.99},           {3, 1001, false, 1.0},    {1001, 3, false, 0.99},
                          {31, 33, true, 1.0},           {300, 1100, false, 0.99}, {16, 8, false, 0.99},
                          {250, 170, false, 0.99, true}, {97, 61, true, 1.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.gray ? " grey q" : " colour q") +
                     std::to_string(c.quality) + (c.harsh ? " harsh" : ""));
        const int channels = c.gray ? 1 : 4;
        const std::size_t stride = std::size_t(c.w) * channels + 32;
        const auto px = noisyPixels(c.w, c.h, channels, stride, c.harsh);
        const PixelView view{
            c.w,     c.h, stride, px.data(), c.gray ? PixelFormat::oneComponent8 : PixelFormat::bgra8,
            nullptr, 0};
        internal::JpegEncodeOptions whole;
        whole.quality = c.quality;
        const auto expected = internal::encodeJpeg(view, whole, nullptr);
        ASSERT_TRUE(expected);

        Drawing drawing(c.h);
        internal::JpegEncodeOptions asDrawn = whole;
        asDrawn.rowsArriving = &drawing;
        std::thread painter([&] { drawing.draw(); });
        const auto got = internal::encodeJpeg(view, asDrawn, nullptr);
        painter.join();
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got == *expected) << got->size() << " bytes against " << expected->size();

        // And the whole is what TurboJPEG itself writes for these pixels.
        tjhandle tj = tjInitCompress();
        unsigned char* bare = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(tj, px.data(), c.w, int(stride), c.h, c.gray ? TJPF_GRAY : TJPF_BGRX, &bare,
                              &size, c.gray ? TJSAMP_GRAY : TJSAMP_420, int(std::lround(c.quality * 100)), 0),
                  0);
        // Past our start of image and the encoder's JFIF header, which we leave out.
        ASSERT_GT(size, 20u);
        EXPECT_TRUE(std::equal(bare + 20, bare + size, got->begin() + 2, got->end()));
        tjFree(bare);
        tjDestroy(tj);

        // A drawing that stops short gives no stream, and says why.
        if (c.h > 20) {
            Drawing stopping(c.h, c.h / 2);
            internal::JpegEncodeOptions cut = whole;
            cut.rowsArriving = &stopping;
            std::thread quitter([&] { stopping.draw(); });
            std::string error;
            EXPECT_FALSE(internal::encodeJpeg(view, cut, &error));
            quitter.join();
            EXPECT_EQ(error, "the picture was not drawn to its end");
        }
    }
}

TEST(RowsArriving, ADestinationWritesTheSameFileAndNoneWhenTheDrawingStopsShort) {
    const int w = 300, h = 200;
    const std::size_t stride = std::size_t(w) * 4 + 64;
    auto px = std::make_shared<std::vector<std::uint8_t>>(noisyPixels(w, h, 4, stride));
    const PixelView view{w, h, stride, px->data(), PixelFormat::bgra8, nullptr, 0};
    const foundation::Dictionary properties{{"Orientation", 6},
                                            {"{TIFF}", foundation::Dictionary{{"Model", "X"}}}};
    auto write = [&](const Bitmap& bitmap) -> std::optional<foundation::Data> {
        auto destination = ImageDestination::createWithData(kUTTypeJPEG, 1);
        if (!destination || !destination->addImage(bitmap, properties)) return std::nullopt;
        if (!destination->finalize()) return std::nullopt;
        return destination->takeData();
    };
    const auto whole = write(*Bitmap::adopting(view, px, BitmapLayout::bgrx8, ColorSpace::displayP3()));
    ASSERT_TRUE(whole);

    auto drawing = std::make_shared<Drawing>(h);
    std::thread painter([&] { drawing->draw(); });
    const auto asDrawn =
        write(*Bitmap::adoptingAsDrawn(view, px, drawing, BitmapLayout::bgrx8, ColorSpace::displayP3()));
    painter.join();
    ASSERT_TRUE(asDrawn);
    EXPECT_TRUE(*asDrawn == *whole);

    // Properties learnt while the pixels are coded replace those given with
    // them, all but the quality the coding started with.
    foundation::Dictionary first = properties, later = properties;
    first["{TIFF}"] = foundation::Dictionary{{"Model", "draft"}};
    first[kCGImageDestinationLossyCompressionQuality] = 0.8;
    later[kCGImageDestinationLossyCompressionQuality] = 0.8;
    const auto wanted = [&] {
        auto destination = ImageDestination::createWithData(kUTTypeJPEG, 1);
        EXPECT_TRUE(destination->addImage(
            *Bitmap::adopting(view, px, BitmapLayout::bgrx8, ColorSpace::displayP3()), later));
        EXPECT_TRUE(destination->finalize());
        return destination->takeData();
    }();
    auto redrawing = std::make_shared<Drawing>(h);
    auto destination = ImageDestination::createWithData(kUTTypeJPEG, 1);
    EXPECT_FALSE(destination->setImageProperties(later));
    ASSERT_TRUE(destination->addImage(
        *Bitmap::adoptingAsDrawn(view, px, redrawing, BitmapLayout::bgrx8, ColorSpace::displayP3()), first));
    std::thread repainter([&] { redrawing->draw(); });
    foundation::Dictionary other = later;
    other[kCGImageDestinationLossyCompressionQuality] = 0.3;
    EXPECT_TRUE(destination->setImageProperties(other));
    EXPECT_TRUE(destination->finalize());
    repainter.join();
    EXPECT_TRUE(destination->takeData() == wanted);
    EXPECT_FALSE(destination->setImageProperties(later));

    auto stopping = std::make_shared<Drawing>(h, 120);
    std::thread short_([&] { stopping->draw(); });
    EXPECT_FALSE(
        write(*Bitmap::adoptingAsDrawn(view, px, stopping, BitmapLayout::bgrx8, ColorSpace::displayP3())));
    short_.join();
}

} // namespace
