/*
 * Exercises a layer that lends drawables from a small pool, takes them back on present or release,
 * and hands the latest presented frame to a reader. The tests follow one cycle: set device and
 * size, take a drawable, fill its texture, present it, then read the presented frame. The last
 * test runs drawing and reading on two threads at once.
 */
#include "platform/gpu/DrawableLayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace gpu;

namespace {

DrawableLayerPtr makeLayer(double w = 16, double h = 8) {
    auto layer = std::make_shared<DrawableLayer>();
    layer->setDevice(Device::systemDefault());
    layer->setDrawableSize({w, h});
    return layer;
}

void fill(const DrawablePtr& d, std::uint8_t v) {
    Texture::Mapping m(*d->texture());
    cv::Mat t = m.mat();
    t.setTo(cv::Scalar(v, v, v, 255));
}

} // namespace

TEST(DrawableLayer, NoDrawableWithoutDeviceOrSize) {
    DrawableLayer layer;
    layer.setDrawableSize({16, 8});
    EXPECT_EQ(layer.nextDrawable(), nullptr);
    layer.setDevice(Device::systemDefault());
    EXPECT_NE(layer.nextDrawable(), nullptr);
    layer.setDrawableSize({0, 8});
    EXPECT_EQ(layer.nextDrawable(), nullptr);
    // NaN compares false with every bound, so a plain check for width <= 0 would let it through.
    layer.setDrawableSize({std::nan(""), 8});
    EXPECT_EQ(layer.nextDrawable(), nullptr);
}

TEST(DrawableLayer, PoolRunsOutAndRefills) {
    auto layer = makeLayer();
    auto a = layer->nextDrawable();
    auto b = layer->nextDrawable();
    auto c = layer->nextDrawable();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(layer->nextDrawable(), nullptr) << "three in use";
    b.reset(); // dropped without presenting: back in the pool
    auto d = layer->nextDrawable();
    ASSERT_NE(d, nullptr);
    // Only a and c are still held, so the new drawable must use neither of their textures.
    EXPECT_NE(d->texture(), a->texture());
    EXPECT_NE(d->texture(), c->texture());
}

TEST(DrawableLayer, PresentedFrameIsNotReusedWhileRead) {
    auto layer = makeLayer();
    EXPECT_EQ(layer->presentedFrame(), nullptr);
    auto first = layer->nextDrawable();
    fill(first, 10);
    first->present();
    auto shown = layer->presentedFrame();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->frameNumber(), 1u);

    // Two more presents: the one being read must not be handed out again.
    for (std::uint8_t v : {20, 30, 40, 50}) {
        // The held frame pins one of three drawables and the latest presented takes another, so
        // each round needs the one its predecessor's present released.
        auto d = layer->nextDrawable();
        ASSERT_NE(d, nullptr);
        EXPECT_NE(d->texture(), first->texture());
        fill(d, v);
        d->present();
    }
    EXPECT_EQ(shown->pixels().at<cv::Vec4b>(3, 3)[0], 10);
    EXPECT_EQ(layer->presentedFrame()->pixels().at<cv::Vec4b>(3, 3)[0], 50);
    // One present of 10 plus four in the loop.
    EXPECT_EQ(layer->presentedCount(), 5u);
}

TEST(DrawableLayer, ResizeDropsOldDrawables) {
    auto layer = makeLayer(16, 8);
    layer->nextDrawable()->present();
    layer->setDrawableSize({32, 24});
    auto d = layer->nextDrawable();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->texture()->width(), 32);
    EXPECT_EQ(d->texture()->height(), 24);
    EXPECT_FALSE(layer->setMaximumDrawableCount(1));
    EXPECT_FALSE(layer->setPixelFormat(PixelFormat::r8Unorm));
}

TEST(DrawableLayer, HandlerHearsEveryPresent) {
    auto layer = makeLayer();
    int calls = 0;
    // The count is a plain int read straight after presenting, so this relies on the handler
    // running before present() returns.
    layer->setPresentationHandler([&] { ++calls; });
    layer->nextDrawable()->present();
    auto d = layer->nextDrawable();
    d->present();
    d->present(); // once only
    EXPECT_EQ(calls, 2);
    layer->setPresentationHandler(nullptr);
    layer->nextDrawable()->present();
    EXPECT_EQ(calls, 2);
}

// A drawing thread and a painting thread: every frame the painter holds must
// be whole (all texels of one value) while the drawer keeps presenting.
TEST(DrawableLayer, PaintingWhileDrawingSeesWholeFrames) {
    auto layer = makeLayer(64, 48);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread painter([&] {
        while (!done.load()) {
            auto frame = layer->presentedFrame();
            if (!frame) continue;
            // The first texel is the reference; any texel differing from it means two fills were
            // mixed.
            const std::uint8_t v = frame->pixels().at<cv::Vec4b>(0, 0)[0];
            cv::Mat channel;
            cv::extractChannel(frame->pixels(), channel, 0);
            if (cv::countNonZero(channel != v) != 0) ++torn;
        }
    });
    int presented = 0;
    for (int i = 0; i < 2000; ++i) {
        auto d = layer->nextDrawable();
        // The painter's hold can leave the pool empty, so a round may be skipped; hence the
        // separate count of presents.
        if (!d) continue;
        // The remainder fits a byte and differs between neighbouring rounds: 250 gives 250, 251
        // gives 0.
        fill(d, std::uint8_t(i % 251));
        d->present();
        ++presented;
    }
    // Must precede the join, or the painter would loop for ever.
    done = true;
    painter.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(presented, 0);
}
