#include "ViewfinderTestSupport.h"

#include "core/TextureCache.h"
#include "imaging/Renderer.h"
#include "imaging/ShaderLibrary.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/gpu/Testing.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Half the camera's video size: big enough for every pass to show, small
// enough for a sanitizer build.
constexpr int W = 960;
constexpr int H = 720;

struct RendererFixture : ::testing::Test {
    dispatch::ScopedManualScheduler scheduler;
    FakeHost host;

    std::unique_ptr<Renderer> makeRenderer(bool loupe = false, bool fitLayer = true) {
        auto r = std::make_unique<Renderer>(&host);
        if (loupe) r->isZoomActive.setIfChanged(true);
        if (fitLayer) r->updateLayerFrame(host.hostFrame());
        scheduler->runUntilIdle();
        return r;
    }

    /// Hands the frame over and says whether a frame was presented.
    bool draw(Renderer& r, const RenderData& d) {
        const auto before = r.metalLayer() ? r.metalLayer()->presentedCount() : 0;
        r.renderFrame(d);
        scheduler->runUntilIdle();
        const auto after = r.metalLayer() ? r.metalLayer()->presentedCount() : 0;
        return after > before;
    }
    void tick() { scheduler->advance(Renderer::frameInterval); }
};

double localContrast(const cv::Mat& bgra, cv::Rect area) {
    cv::Mat gray;
    cv::cvtColor(bgra(area), gray, cv::COLOR_BGRA2GRAY);
    cv::Scalar mean, dev;
    cv::meanStdDev(gray, mean, dev);
    return dev[0];
}

int countColour(const cv::Mat& bgra, const std::uint8_t bgr[3]) {
    int n = 0;
    for (int y = 0; y < bgra.rows; ++y)
        for (int x = 0; x < bgra.cols; ++x) {
            const auto p = bgra.at<cv::Vec4b>(y, x);
            if (p[0] == bgr[0] && p[1] == bgr[1] && p[2] == bgr[2]) ++n;
        }
    return n;
}

} // namespace

TEST_F(RendererFixture, AtMostOneFramePerTickOnTheVirtualClock) {
    auto r = makeRenderer();
    const auto frame = frameData(flatFrame(W, H));
    EXPECT_TRUE(draw(*r, frame));
    EXPECT_FALSE(draw(*r, frame)) << "a second frame in the same tick is dropped";
    scheduler->advance(32ms);
    EXPECT_FALSE(draw(*r, frame));
    scheduler->advance(1ms);
    EXPECT_TRUE(draw(*r, frame)) << "the 33 ms tick makes the renderer ready again";
    EXPECT_FALSE(draw(*r, frame));

    // Ticks that find the flag set change nothing: one frame after three idle ticks.
    scheduler->advance(3 * Renderer::frameInterval);
    EXPECT_TRUE(draw(*r, frame));
    EXPECT_FALSE(draw(*r, frame));

    ASSERT_TRUE(r->timer());
    EXPECT_EQ(r->timer()->interval(), Renderer::frameInterval);
    EXPECT_EQ(r->timer()->leeway(), Renderer::frameInterval);
    EXPECT_EQ(r->timerQueue()->label(), "com.merrowfield.vantorelle.renderertimerqueue");
}

TEST_F(RendererFixture, AFrameThatCannotBeDrawnStillUsesTheTick) {
    auto r = makeRenderer();
    const auto good = frameData(flatFrame(W, H));
    auto bgra = media::SampleBuffer::create(media::PixelBuffer::create(64, 48, media::PixelFormat::bgra32),
                                            media::MediaTime(0, 600));
    struct Case {
        const char* name;
        std::function<void()> fail;
    } cases[] = {
        {"no planes to wrap", [&] { r->renderFrame(frameData(bgra)); }},
        {"no sample buffer", [&] { r->renderFrame(frameData(nullptr)); }},
        {"unknown crop", [&] { r->renderFrame(frameData(flatFrame(W, H), CropType::unknown)); }},
        {"no command buffer",
         [&] {
             gpu::testing::ScopedCommandBufferFailure failing;
             r->renderFrame(good);
         }},
        {"no drawable",
         [&] {
             r->metalLayer()->setDrawableSize({0, 0});
             r->renderFrame(good);
             r->updateLayerFrame(host.hostFrame());
         }},
    };
    for (const auto& c : cases) {
        tick();
        const auto before = r->metalLayer()->presentedCount();
        c.fail();
        EXPECT_EQ(r->metalLayer()->presentedCount(), before) << c.name;
        EXPECT_FALSE(draw(*r, good)) << c.name << ": the good frame waits for the next tick";
        tick();
        EXPECT_TRUE(draw(*r, good)) << c.name;
    }
}

TEST_F(RendererFixture, FirstFrameBuildsTheQuadAndRefitsTheLayer) {
    auto r = makeRenderer(false, /*fitLayer=*/false);
    EXPECT_TRUE(r->cubeVertexData().empty());
    // Without a fitted layer the first frame has no drawable, but it builds
    // the quad and queues the refit.
    EXPECT_FALSE(draw(*r, frameData(flatFrame(W, H))));
    EXPECT_EQ(r->cubeVertexData().size(), 16u);
    EXPECT_EQ(r->metalLayer()->frame(), (gpu::Rect{0, 0, 393, 524}));
    EXPECT_EQ(r->metalLayer()->drawableSize(), (gpu::Size{1179, 1572}));
    tick();
    EXPECT_TRUE(draw(*r, frameData(flatFrame(W, H))));
    EXPECT_EQ(host.layers.size(), 1u);
    EXPECT_EQ(host.contentScale, 3);
}

TEST_F(RendererFixture, RebuildsOnlyWhatChanged) {
    auto r = makeRenderer();
    ASSERT_TRUE(draw(*r, frameData(flatFrame(W, H))));
    const auto output = r->outputTexture();
    const auto backQuad = r->cubeVertexData();

    tick();
    ASSERT_TRUE(draw(*r, frameData(flatFrame(W, H), CropType::crop_4x3, /*front=*/true)));
    EXPECT_EQ(r->outputTexture(), output) << "a side switch keeps the textures";
    EXPECT_NE(r->cubeVertexData(), backQuad) << "but mirrors the quad";
    EXPECT_TRUE(r->isFrontCamera());

    tick();
    ASSERT_TRUE(draw(*r, frameData(flatFrame(1280, 960), CropType::crop_4x3, true)));
    EXPECT_NE(r->outputTexture(), output);
    for (const auto& t : {r->outputTexture(), r->blurTexture(), r->zoomTexture()}) {
        ASSERT_TRUE(t);
        EXPECT_EQ(t->width(), 1280);
        EXPECT_EQ(t->height(), 960);
    }

    // An unknown crop builds no quad and is never drawn.
    const auto quad = r->cubeVertexData();
    tick();
    EXPECT_FALSE(draw(*r, frameData(flatFrame(1280, 960), CropType::unknown, true)));
    EXPECT_EQ(r->cubeVertexData(), quad);
}

TEST_F(RendererFixture, PassSelectionByRendererDepthAndSwitches) {
    // Which kernel each pass needs. A hidden kernel makes exactly the frames
    // whose passes need it fail, so the dropped frames show which passes ran.
    const std::vector<std::string> kernels = {"", "clippingWarnings", "focusPeaking", "portrait",
                                              "copyShader"};
    // Only whether a frame is drawn counts here: small frames and a small layer.
    const auto depth = makeDepth(32, 24, [](double, double) { return 1.5f; });
    const auto frame = flatFrame(128, 96);
    host.setFrame(Rect{0, 0, 32, 32});
    for (const auto& hidden : kernels) {
        gpu::testing::ScopedHiddenFunctions hide(hidden.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{hidden});
        auto main = makeRenderer(false);
        auto loupe = makeRenderer(true);
        struct Situation {
            Renderer* renderer;
            bool loupe, depth, clipping, peaking;
        };
        std::vector<Situation> situations;
        for (int bits = 0; bits < 8; ++bits)
            situations.push_back({main.get(), false, bool(bits & 1), bool(bits & 2), bool(bits & 4)});
        situations.push_back({loupe.get(), true, false, false, false});
        situations.push_back({loupe.get(), true, true, false, false});
        for (const auto& s : situations) {
            s.renderer->isClippingWarningActive.setIfChanged(s.clipping);
            s.renderer->isFocusPeakingActive.setIfChanged(s.peaking);
            std::set<std::string> used;
            if (s.loupe) used.insert("copyShader");
            if (s.depth) used.insert("portrait");
            if (s.clipping) used.insert("clippingWarnings");
            if (s.peaking) used.insert("focusPeaking");
            const bool expected = hidden.empty() || !used.count(hidden);
            tick();
            const auto data = frameData(frame, s.loupe ? CropType::crop_1x1 : CropType::crop_4x3, false,
                                        s.depth ? depth : nullptr, 1.5f);
            EXPECT_EQ(draw(*s.renderer, data), expected)
                << "hidden " << (hidden.empty() ? "nothing" : hidden) << (s.loupe ? ", loupe" : ", main")
                << (s.depth ? ", depth" : "") << (s.clipping ? ", clipping" : "")
                << (s.peaking ? ", peaking" : "");
        }
    }
}

TEST_F(RendererFixture, MissingBaseOrPresentKernelDropsEveryFrame) {
    for (const char* name : {"planarToRgba", "vertex_main", "fragment_main"}) {
        gpu::testing::ScopedHiddenFunctions hide({name});
        auto r = makeRenderer();
        EXPECT_FALSE(draw(*r, frameData(flatFrame(W, H)))) << name;
    }
}

TEST_F(RendererFixture, WithoutDeviceOrLibraryTheRendererIsIdle) {
    {
        gpu::testing::ScopedNoDevice none;
        FakeHost h;
        Renderer r(&h);
        EXPECT_EQ(r.device(), nullptr);
        EXPECT_EQ(r.metalLayer(), nullptr);
        EXPECT_TRUE(h.layers.empty());
        r.renderFrame(frameData(flatFrame(64, 48)));
        EXPECT_FALSE(r.isReadyForData()) << "the flag is still taken";
        r.updateLayerFrame(h.hostFrame()); // nothing to fit, nothing breaks
        r.makeVertexData(false, 64, 48);
        EXPECT_EQ(r.cubeVertexData().size(), 16u);
    }
    {
        gpu::testing::ScopedNoDefaultLibrary none;
        FakeHost h;
        Renderer r(&h);
        EXPECT_NE(r.device(), nullptr);
        EXPECT_EQ(r.metalLayer(), nullptr);
        EXPECT_FALSE(r.hasPipelines());
        EXPECT_EQ(r.timer(), nullptr);
    }
}

TEST_F(RendererFixture, ConvertsFullRangeYCbCr) {
    auto r = makeRenderer();
    auto frame = makeFrame(
        W, H, [](int, int) { return 100; }, [](int, int) { return cv::Vec2b(128, 200); });
    ASSERT_TRUE(draw(*r, frameData(frame)));
    const cv::Mat out = presented(*r);
    const auto p = out.at<cv::Vec4b>(out.rows / 2, out.cols / 2);
    EXPECT_NEAR(p[2], 100 + 1.5748 * 72, 2);
    EXPECT_NEAR(p[1], 100 - 0.4681 * 72, 2);
    EXPECT_NEAR(p[0], 100, 2);
    EXPECT_EQ(p[3], 255);
}

TEST_F(RendererFixture, EveryChromaPairConvertsToFullRangeBt709) {
    // A 512 x 512 frame whose 256 x 256 chroma samples take every Cb, Cr
    // pair once, over luma that runs through its values; each texel of the
    // RGBA picture is within one level of the exact conversion.
    auto frame = makeFrame(
        512, 512, [](int x, int y) { return std::uint8_t((x * 7 + y * 3) & 255); },
        [](int cx, int cy) { return cv::Vec2b(std::uint8_t(cx), std::uint8_t(cy)); });
    auto r = makeRenderer();
    ASSERT_TRUE(draw(*r, frameData(frame)));
    gpu::Texture::Mapping output(*r->outputTexture());
    const cv::Mat& out = output.mat();
    ASSERT_EQ(out.size(), cv::Size(512, 512));
    int worst = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const double l = (x * 7 + y * 3) & 255, cb = (x / 2) - 128.0, cr = (y / 2) - 128.0;
            const double expected[3] = {l + 1.8556 * cb, l - 0.1873 * cb - 0.4681 * cr, l + 1.5748 * cr};
            const auto p = out.at<cv::Vec4b>(y, x);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst,
                                 std::abs(int(p[c]) - int(std::lround(std::clamp(expected[c], 0.0, 255.0)))));
            ASSERT_EQ(p[3], 255);
        }
    EXPECT_LE(worst, 1);
}

TEST_F(RendererFixture, PictureIsTurnedUprightAndMirroredForTheFrontCamera) {
    // A bright block at the texture's top-left corner: the quarter turn
    // clockwise puts the texture's top on the right of the screen and its
    // left edge at the top; the front camera mirrors across.
    auto frame = makeFrame(W, H, [](int x, int y) { return x < W / 8 && y < H / 6 ? 250 : 20; });
    auto r = makeRenderer();
    ASSERT_TRUE(draw(*r, frameData(frame, CropType::crop_4x3, false)));
    cv::Mat back = presented(*r);
    const int w = back.cols, h = back.rows;
    EXPECT_GT(back.at<cv::Vec4b>(40, w - 40)[1], 200) << "top right";
    EXPECT_LT(back.at<cv::Vec4b>(40, 40)[1], 60);
    EXPECT_LT(back.at<cv::Vec4b>(h - 40, w - 40)[1], 60);

    tick();
    ASSERT_TRUE(draw(*r, frameData(frame, CropType::crop_4x3, true)));
    cv::Mat front = presented(*r);
    EXPECT_GT(front.at<cv::Vec4b>(40, 40)[1], 200) << "top left";
    EXPECT_LT(front.at<cv::Vec4b>(40, w - 40)[1], 60);
}

TEST_F(RendererFixture, ClippingWarningsAndPeakingMarkThePicture) {
    // Left half of the texture blown out, right half a hard-edged pattern.
    auto frame = makeFrame(W, H, [](int x, int y) {
        if (x < W / 2) return std::uint8_t(255);
        return std::uint8_t(((x / 60 + y / 60) % 2) ? 220 : 30);
    });
    auto r = makeRenderer();
    ASSERT_TRUE(draw(*r, frameData(frame)));
    cv::Mat plain = presented(*r);
    EXPECT_EQ(countColour(plain, ShaderLibrary::clippingColorBGR), 0);
    EXPECT_EQ(countColour(plain, ShaderLibrary::peakingColorBGR), 0);

    r->isClippingWarningActive.setIfChanged(true);
    r->isFocusPeakingActive.setIfChanged(true);
    tick();
    ASSERT_TRUE(draw(*r, frameData(frame)));
    cv::Mat marked = presented(*r);
    const int h = marked.rows;
    // The texture's left half is the screen's top half.
    const int stripesTop =
        countColour(marked(cv::Rect(0, 0, marked.cols, h / 2 - 10)), ShaderLibrary::clippingColorBGR);
    const int stripesBottom = countColour(marked(cv::Rect(0, h / 2 + 10, marked.cols, h / 2 - 10)),
                                          ShaderLibrary::clippingColorBGR);
    EXPECT_GT(stripesTop, marked.cols * (h / 2) / 4);
    EXPECT_EQ(stripesBottom, 0);
    const int peakingBottom =
        countColour(marked(cv::Rect(0, h / 2 + 10, marked.cols, h / 2 - 10)), ShaderLibrary::peakingColorBGR);
    EXPECT_GT(peakingBottom, 1000) << "the pattern's edges are marked";
}

TEST_F(RendererFixture, PortraitBlursWhatLiesAwayFromTheFocusDepth) {
    // Fine checks everywhere; the texture's left half is near (in focus),
    // the right half far.
    auto frame = makeFrame(W, H, [](int x, int y) { return std::uint8_t(((x / 4 + y / 4) % 2) ? 200 : 50); });
    auto depth = makeDepth(320, 240, [](double u, double) { return u < 0.5 ? 1.0f : 3.0f; });
    auto r = makeRenderer();
    ASSERT_TRUE(draw(*r, frameData(frame, CropType::crop_4x3, false, depth, 1.0f)));
    cv::Mat out = presented(*r);
    const int w = out.cols, h = out.rows;
    EXPECT_GT(localContrast(out, cv::Rect(w / 4, h / 8, w / 2, h / 4)), 40) << "near: sharp";
    EXPECT_LT(localContrast(out, cv::Rect(w / 4, h * 5 / 8, w / 2, h / 4)), 10) << "far: blurred";

    // Without a focus depth nothing is blurred.
    tick();
    ASSERT_TRUE(draw(*r, frameData(frame, CropType::crop_4x3, false, depth, 0.0f)));
    EXPECT_GT(localContrast(presented(*r), cv::Rect(w / 4, h * 5 / 8, w / 2, h / 4)), 40);
}

TEST_F(RendererFixture, APortraitFrameIsItsPassesRunOneByOne) {
    // The frame takes the blur's block sums from the planar rows before the
    // picture is written, and writes it in the bands of the portrait. The
    // same passes on their own buffers, the picture written first and the
    // blur reading it, must give the same picture texel for texel. Colours,
    // clipped highlights, edges, and depths in focus, in between and far.
    auto frame = makeFrame(
        W, H, [](int x, int y) { return std::uint8_t(x % 97 == 0 ? 255 : (x * 7 + y * 3) % 256); },
        [](int cx, int cy) {
            return cv::Vec2b(std::uint8_t(cx * 5 % 256), std::uint8_t(255 - cy * 3 % 256));
        });
    auto depth = makeDepth(320, 240, [](double u, double v) { return float(0.8 + 2.5 * u * v); });
    auto r = makeRenderer();
    r->isClippingWarningActive.setIfChanged(true);
    r->isFocusPeakingActive.setIfChanged(true);
    scheduler->runUntilIdle();
    const RenderData data = frameData(frame, CropType::crop_4x3, false, depth, 1.2f);
    ASSERT_TRUE(draw(*r, data));
    tick();
    ASSERT_TRUE(draw(*r, data));
    cv::Mat framed;
    {
        gpu::Texture::Mapping output(*r->outputTexture());
        framed = output.mat().clone();
    }

    auto& cache = sharedTextureCache();
    const auto& image = frame->imageBuffer();
    auto luma = cache.texture(image, 0, gpu::PixelFormat::r8Unorm);
    auto chroma = cache.texture(image, 1, gpu::PixelFormat::rg8Unorm);
    auto depthTexture = cache.texture(data.depthData->depthDataMap(), 0, gpu::PixelFormat::r16Float);
    auto queue = r->device()->makeCommandQueue();
    auto pass = [&](auto&& encode) {
        auto cb = queue->makeCommandBuffer();
        ASSERT_TRUE(encode(*cb));
        cb->commit();
        ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::completed) << cb->errorDescription();
    };
    const auto& output = r->outputTexture();
    pass([&](gpu::CommandBuffer& cb) { return r->encodePlanarToRgba(cb, luma, chroma); });
    pass([&](gpu::CommandBuffer& cb) {
        return r->encodePortrait(cb, output, depthTexture, data.depthThreshold);
    });
    pass([&](gpu::CommandBuffer& cb) { return r->encodeClippingWarnings(cb, luma, output); });
    pass([&](gpu::CommandBuffer& cb) { return r->encodeFocusPeaking(cb, luma, output); });
    gpu::Texture::Mapping alone(*output);
    EXPECT_EQ(cv::norm(alone.mat(), framed, cv::NORM_INF), 0);
    EXPECT_GT(localContrast(framed, cv::Rect(0, 0, W, H)), 0);
}

TEST_F(RendererFixture, LoupeMagnifiesTheCentreOfTheFrame) {
    host.setFrame(Rect{0, 0, 200, 200});
    auto loupe = makeRenderer(true);
    // A 20-pixel block exactly at the frame's centre.
    auto frame = makeFrame(W, H, [](int x, int y) {
        return std::abs(x - W / 2 + 0.5) < 10 && std::abs(y - H / 2 + 0.5) < 10 ? 240 : 30;
    });
    // The first frame refits the layer to the square; the next fills it.
    draw(*loupe, frameData(frame, CropType::crop_1x1));
    tick();
    ASSERT_TRUE(draw(*loupe, frameData(frame, CropType::crop_1x1)));
    cv::Mat out = presented(*loupe);
    ASSERT_EQ(out.cols, 600);
    ASSERT_EQ(out.rows, 600);
    // The loupe shows a tenth of the frame's height across 600 pixels: the
    // block is that much wider, and centred.
    cv::Mat gray;
    cv::cvtColor(out, gray, cv::COLOR_BGRA2GRAY);
    const cv::Rect block = cv::boundingRect(gray > 135);
    EXPECT_NEAR(block.x + block.width / 2.0, 300, 3);
    EXPECT_NEAR(block.y + block.height / 2.0, 300, 3);
    EXPECT_NEAR(block.width, 20 * 600.0 / (H / 10.0), 6);
}

TEST_F(RendererFixture, LoupePortraitLinesUpWithTheMagnifiedPicture) {
    host.setFrame(Rect{0, 0, 200, 200});
    auto loupe = makeRenderer(true);
    // Fine checks; only the centre (the part the loupe shows) is at the focus
    // depth. The loupe's picture must stay sharp.
    auto frame = makeFrame(W, H, [](int x, int y) { return std::uint8_t(((x + y) % 2) ? 220 : 30); });
    auto depth = makeDepth(320, 240, [](double u, double v) {
        return std::abs(u - 0.5) < 0.1 && std::abs(v - 0.5) < 0.1 ? 1.0f : 4.0f;
    });
    draw(*loupe, frameData(frame, CropType::crop_1x1, false, depth, 1.0f));
    tick();
    ASSERT_TRUE(draw(*loupe, frameData(frame, CropType::crop_1x1, false, depth, 1.0f)));
    cv::Mat out = presented(*loupe);
    ASSERT_EQ(out.rows, 600);
    for (auto [x, y] : {std::pair{60, 300}, std::pair{300, 60}, std::pair{480, 480}, std::pair{300, 300}})
        EXPECT_GT(localContrast(out, cv::Rect(x - 20, y - 20, 40, 40)), 30) << x << "," << y;
}

// The video queue draws while the main queue refits the layer: the crop
// and the layer's frame cross between them (TSan watches this one).
TEST(RendererThreads, FramesAndLayoutOnTwoThreads) {
    FakeHost host;
    Renderer renderer(&host);
    renderer.updateLayerFrame(Rect{0, 0, 120, 160});
    std::atomic<bool> done{false};
    std::thread layout([&] {
        while (!done.load()) {
            renderer.updateLayerFrame(Rect{0, 0, 120, 160});
            (void)renderer.frameForCrop(Rect{0, 0, 120, 160});
            std::this_thread::yield();
        }
    });
    const CropType crops[] = {CropType::crop_4x3, CropType::crop_1x1, CropType::crop_16x9};
    for (int i = 0; i < 60; ++i) {
        renderer.frameTimerFired();
        renderer.renderFrame(frameData(flatFrame(64, 48), crops[i % 3], i % 2 == 0));
    }
    done = true;
    layout.join();
    // Renderers end on the main queue; let the refits queued there finish first.
    dispatch::mainQueue()->sync([] {});
    EXPECT_GT(renderer.metalLayer()->presentedCount(), 0u);
}

// A process of its own: the renderer without a device is the first to meet
// a frame there, and a renderer made afterwards still draws.
TEST(RendererDeathTest, ARendererWithoutADeviceLeavesLaterRenderersDrawing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dispatch::ScopedManualScheduler scheduler;
            {
                gpu::testing::ScopedNoDevice none;
                FakeHost h;
                Renderer idle(&h);
                idle.renderFrame(frameData(flatFrame(64, 48)));
            }
            FakeHost host;
            Renderer r(&host);
            r.updateLayerFrame(host.hostFrame());
            scheduler->runUntilIdle();
            r.renderFrame(frameData(flatFrame(64, 48)));
            scheduler->runUntilIdle();
            std::_Exit(r.metalLayer() && r.metalLayer()->presentedCount() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
