#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Parallel.h"
#include "platform/gpu/RenderCommandEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

using namespace gpu;

namespace {

// Vertex buffer of (x, y, u, v) floats, as the viewfinder quad is laid out.
VertexOut quadVertex(const VertexArguments& args, std::uint32_t id) {
    const float* v = static_cast<const float*>(args.buffers[0].data) + id * 4;
    VertexOut out;
    out.position[0] = v[0];
    out.position[1] = v[1];
    out.varyings[0] = v[2];
    out.varyings[1] = v[3];
    return out;
}

// Counts coverage in blue, writes u and v (times 250) into red and green.
void probeFragment(const FragmentArguments&, const FragmentSpan& span) {
    for (int i = 0; i < span.count; ++i) {
        std::uint8_t* p = span.destination + i * 4;
        p[0] += 1;
        p[1] = std::uint8_t(std::lround((span.varyings[1] + span.step[1] * i) * 250));
        p[2] = std::uint8_t(std::lround((span.varyings[0] + span.step[0] * i) * 250));
        p[3] = 255;
    }
}

// The same probe drawing only its piece [begin, end) of each span.
void piecewiseProbeFragment(const FragmentArguments&, const FragmentSpan& span) {
    for (int i = span.begin; i < span.end; ++i) {
        std::uint8_t* p = span.destination + i * 4;
        p[0] += 1;
        p[1] = std::uint8_t(std::lround((span.varyings[1] + span.step[1] * i) * 250));
        p[2] = std::uint8_t(std::lround((span.varyings[0] + span.step[0] * i) * 250));
        p[3] = 255;
    }
}

struct RenderPass : ::testing::Test {
    DevicePtr device = Device::systemDefault();
    CommandQueuePtr queue = device->makeCommandQueue();
    RenderPipelineStatePtr pipeline;

    void SetUp() override { usePipeline(Function::makeFragment("f", probeFragment)); }

    void usePipeline(FunctionPtr fragment) {
        RenderPipelineDescriptor d;
        d.vertexFunction = Function::makeVertex("v", quadVertex);
        d.fragmentFunction = std::move(fragment);
        d.colorAttachments[0].pixelFormat = PixelFormat::bgra8Unorm;
        pipeline = device->makeRenderPipelineState(d);
        ASSERT_NE(pipeline, nullptr);
    }

    cv::Mat draw(const std::vector<float>& vertices, int w, int h, ClearColor clear = {0, 0, 0, 0}) {
        auto target = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::bgra8Unorm, w, h));
        auto buffer = device->makeBuffer(vertices.data(), vertices.size() * 4,
                                         ResourceOptions::cpuCacheModeWriteCombined);
        RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = LoadAction::clear;
        pass.colorAttachments[0].storeAction = StoreAction::store;
        pass.colorAttachments[0].clearColor = clear;
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(pass);
        enc->setRenderPipelineState(pipeline);
        enc->setVertexBuffer(buffer, 0, 0);
        enc->drawPrimitives(PrimitiveType::triangleStrip, 0, vertices.size() / 4);
        enc->endEncoding();
        cb->commit();
        EXPECT_EQ(cb->status(), CommandBufferStatus::completed) << cb->errorDescription();
        Texture::Mapping m(*target);
        return m.mat().clone();
    }
};

} // namespace

TEST_F(RenderPass, FullScreenStripCoversEveryPixelOnce) {
    // Odd sizes put the shared diagonal through pixel centres at awkward places.
    for (auto [w, h] : {std::pair{37, 53}, std::pair{64, 64}, std::pair{101, 7}}) {
        cv::Mat out = draw({-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0}, w, h);
        std::vector<cv::Mat> ch;
        cv::split(out, ch);
        double lo = 0, hi = 0;
        cv::minMaxLoc(ch[0], &lo, &hi);
        EXPECT_EQ(lo, 1) << w << "x" << h;
        EXPECT_EQ(hi, 1) << w << "x" << h;
    }
}

// Wide targets split each span into several pieces; the second quad is
// turned a quarter, as the viewfinder's is, and leaves a margin.
const std::vector<std::vector<float>> piecedQuads = {
    {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0},
    {-0.9f, -1, 1, 1, 0.8f, -1, 1, 0, -0.9f, 1, 0, 1, 0.8f, 1, 0, 0},
};
const std::pair<int, int> piecedSizes[] = {{301, 37}, {64, 9}, {129, 130}};

TEST_F(RenderPass, AFragmentTakingPiecesDrawsEveryPixelOnceAsWholeSpansWould) {
    for (const auto& quad : piecedQuads)
        for (auto [w, h] : piecedSizes) {
            const cv::Mat whole = draw(quad, w, h);
            usePipeline(Function::makeFragment("f", piecewiseProbeFragment, FragmentPieces::pieces));
            const cv::Mat pieces = draw(quad, w, h);
            SetUp();
            EXPECT_EQ(cv::norm(whole, pieces, cv::NORM_INF), 0) << w << "x" << h;
        }
}

TEST_F(RenderPass, AFragmentTakingBlocksGetsOnePieceOfRowsInOrderAndDrawsAsWholeSpansWould) {
    // Each block holds one triangle's pieces of consecutive rows: rows that
    // go down, pieces not empty, all within one run of columns no wider
    // than a span's pieces are. Bands run on threads of their own, so each
    // block notes what it saw under its first row: a row lies in one band,
    // whose blocks run one after another.
    struct Seen {
        bool ordered = true;
        int widest = 0;
    };
    std::vector<Seen> byFirstRow;
    auto block = [&](const FragmentArguments& args, std::span<const FragmentSpan> spans) {
        int from = spans.front().x + spans.front().begin, to = from;
        Seen& seen = byFirstRow.at(std::size_t(spans.front().y));
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const FragmentSpan& s = spans[i];
            seen.ordered = seen.ordered && s.begin < s.end && (i == 0 || s.y > spans[i - 1].y);
            from = std::min(from, s.x + s.begin);
            to = std::max(to, s.x + s.end);
            piecewiseProbeFragment(args, s);
        }
        seen.widest = std::max(seen.widest, to - from);
    };
    bool ordered = true;
    int widest = 0;
    // The bands on OpenCV's threads (one in the sanitizer builds) and on a
    // band pool's.
    BandPool pool(4);
    for (BandPool* bands : {static_cast<BandPool*>(nullptr), &pool})
        for (const auto& quad : piecedQuads)
            for (auto [w, h] : piecedSizes) {
                const cv::Mat whole = draw(quad, w, h);
                usePipeline(Function::makeFragment("f", piecewiseProbeFragment, block));
                byFirstRow.assign(std::size_t(h), Seen{});
                cv::Mat blocks;
                if (bands) {
                    ScopedBandPool scope(bands);
                    blocks = draw(quad, w, h);
                } else {
                    blocks = draw(quad, w, h);
                }
                SetUp();
                EXPECT_EQ(cv::norm(whole, blocks, cv::NORM_INF), 0) << w << "x" << h;
                for (const Seen& seen : byFirstRow) {
                    ordered = ordered && seen.ordered;
                    widest = std::max(widest, seen.widest);
                }
            }
    EXPECT_TRUE(ordered);
    // The 301 wide target is drawn in more than one piece per row.
    EXPECT_GT(widest, 0);
    EXPECT_LT(widest, 301);
}

TEST_F(RenderPass, VaryingsAreInterpolatedAtPixelCentres) {
    const int w = 50, h = 25;
    cv::Mat out = draw({-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0}, w, h);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{49, 24}, std::pair{20, 10}, std::pair{3, 22}}) {
        const cv::Vec4b p = out.at<cv::Vec4b>(y, x);
        EXPECT_NEAR(p[2], (x + 0.5) / w * 250, 1.0) << x << "," << y;
        EXPECT_NEAR(p[1], (y + 0.5) / h * 250, 1.0) << x << "," << y;
    }
}

TEST_F(RenderPass, ClearsWhatIsNotDrawn) {
    // A quad over the middle half across; the rest keeps the clear colour.
    cv::Mat out =
        draw({-0.5f, -1, 0, 1, 0.5f, -1, 1, 1, -0.5f, 1, 0, 0, 0.5f, 1, 1, 0}, 40, 10, {1, 0, 0, 1});
    EXPECT_EQ(out.at<cv::Vec4b>(5, 0), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(out.at<cv::Vec4b>(5, 9), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(out.at<cv::Vec4b>(5, 10)[0], 1);
    EXPECT_EQ(out.at<cv::Vec4b>(5, 29)[0], 1);
    EXPECT_EQ(out.at<cv::Vec4b>(5, 30), cv::Vec4b(0, 0, 255, 255));
}

TEST_F(RenderPass, AFragmentThatOverwritesLeavesTheClearColourWhereNothingIsDrawn) {
    // The target holds an old picture, as a reused drawable does; a quad over
    // the middle half across, drawn by a fragment that writes without reading.
    usePipeline(Function::makeFragment(
        "f",
        [](const FragmentArguments&, const FragmentSpan& span) {
            for (int i = span.begin; i < span.end; ++i)
                std::memcpy(span.destination + i * 4, "\x0a\x14\x1e\xff", 4);
        },
        FragmentPieces::pieces, FragmentTarget::overwrites));
    auto target = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::bgra8Unorm, 40, 10));
    const std::vector<std::uint8_t> old(40 * 10 * 4, 0x77);
    target->replaceRegion(old.data(), 40 * 4);
    const std::vector<float> quad{-0.5f, -1, 0, 1, 0.5f, -1, 1, 1, -0.5f, 1, 0, 0, 0.5f, 1, 1, 0};
    auto buffer =
        device->makeBuffer(quad.data(), quad.size() * 4, ResourceOptions::cpuCacheModeWriteCombined);
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = LoadAction::clear;
    pass.colorAttachments[0].clearColor = {1, 0, 0, 1};
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(pass);
    enc->setRenderPipelineState(pipeline);
    enc->setVertexBuffer(buffer, 0, 0);
    enc->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
    enc->endEncoding();
    cb->commit();
    Texture::Mapping m(*target);
    const cv::Vec4b clear(0, 0, 255, 255), drawn(10, 20, 30, 255);
    for (int y : {0, 5, 9}) {
        for (int x : {0, 9, 30, 39})
            EXPECT_EQ(m.mat().at<cv::Vec4b>(y, x), clear) << x << "," << y;
        for (int x : {10, 20, 29})
            EXPECT_EQ(m.mat().at<cv::Vec4b>(y, x), drawn) << x << "," << y;
    }
}

TEST_F(RenderPass, DrawWithoutPipelineFailsTheBuffer) {
    auto target = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::bgra8Unorm, 4, 4));
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(pass);
    enc->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
    enc->endEncoding();
    cb->commit();
    EXPECT_EQ(cb->status(), CommandBufferStatus::error);

    RenderPassDescriptor empty;
    EXPECT_EQ(queue->makeCommandBuffer()->makeRenderCommandEncoder(empty), nullptr);
}
