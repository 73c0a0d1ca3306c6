// The present's fragment against its plain definition: each pixel the
// bilinear blend of the four texels around its texture coordinate in 16.16
// fixed point, edges clamped. Turned, mirrored and zoomed quads on targets
// whose rows end inside a piece and textures whose columns end inside a
// tile, drawn by the fragment's blocks, by its span body in pieces, and by
// the definition on whole spans.

#include "imaging/ShaderLibrary.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/RenderCommandEncoder.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t lerp(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t ca = (a >> shift) & 255u, cb = (b >> shift) & 255u;
        out |= ((ca * (256 - w) + cb * w + 128) >> 8) << shift;
    }
    return out;
}

// The definition, one pixel at a time along whole spans.
void plainBilinear(const gpu::FragmentArguments& a, const gpu::FragmentSpan& span) {
    const cv::Mat& t = a.textures[0];
    const int W = t.cols, H = t.rows;
    const auto fixed = [](double v) { return std::llround(v * 65536.0); };
    const std::int64_t fx = fixed(double(span.varyings[0]) * W - 0.5);
    const std::int64_t fy = fixed(double(span.varyings[1]) * H - 0.5);
    const std::int64_t dx = fixed(double(span.step[0]) * W), dy = fixed(double(span.step[1]) * H);
    for (int i = 0; i < span.count; ++i) {
        const std::int64_t cx = std::clamp<std::int64_t>(fx + dx * i, 0, std::int64_t(W - 1) << 16);
        const std::int64_t cy = std::clamp<std::int64_t>(fy + dy * i, 0, std::int64_t(H - 1) << 16);
        const int x0 = int(cx >> 16), y0 = int(cy >> 16);
        const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
        const auto texel = [&](int x, int y) { return t.at<std::uint32_t>(y, x); };
        const std::uint32_t ax = std::uint32_t(cx >> 8) & 255u, ay = std::uint32_t(cy >> 8) & 255u;
        const std::uint32_t p =
            lerp(lerp(texel(x0, y0), texel(x1, y0), ax), lerp(texel(x0, y1), texel(x1, y1), ax), ay);
        std::uint32_t opaque = p | 0xFF000000u;
        std::memcpy(span.destination + 4 * std::size_t(i), &opaque, 4);
    }
}

struct Quad {
    const char* name;
    // (x, y, u, v) of the strip's corners: bottom left, bottom right, top
    // left, top right.
    std::vector<float> vertices;
};

// Texture coordinates (u, v) at the target's top left, top right, bottom
// left and bottom right, on a quad from x0 to x1 across.
Quad quad(const char* name, float x0, float x1, std::array<float, 8> uv) {
    return {name, {x0, -1, uv[4], uv[5], x1, -1, uv[6], uv[7], x0, 1, uv[0], uv[1], x1, 1, uv[2], uv[3]}};
}

struct PresentFragment : ::testing::Test {
    gpu::DevicePtr device = gpu::Device::systemDefault();
    gpu::CommandQueuePtr queue = device->makeCommandQueue();
    gpu::FunctionPtr vertex, fragment;

    void SetUp() override {
        ShaderLibrary::install();
        queue->setBandPool(device->frameBandPool());
        auto library = device->makeDefaultLibrary();
        vertex = library->makeFunction("vertex_main");
        fragment = library->makeFunction("fragment_main");
        ASSERT_TRUE(vertex && fragment);
        ASSERT_TRUE(fragment->fragmentBlock());
    }

    cv::Mat draw(const gpu::FunctionPtr& f, const cv::Mat& texels, const Quad& q, int w, int h) {
        gpu::RenderPipelineDescriptor d;
        d.vertexFunction = vertex;
        d.fragmentFunction = f;
        d.colorAttachments[0].pixelFormat = gpu::PixelFormat::bgra8Unorm;
        auto pipeline = device->makeRenderPipelineState(d);
        auto texture = device->makeTexture(
            gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, texels.cols, texels.rows));
        texture->replaceRegion(texels.data, texels.step[0]);
        auto target =
            device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, w, h));
        auto buffer = device->makeBuffer(q.vertices.data(), q.vertices.size() * sizeof(float),
                                         gpu::ResourceOptions::storageModeShared);
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.colorAttachments[0].clearColor = {0.2, 0.4, 0.6, 1};
        auto cb = queue->makeCommandBuffer();
        auto encoder = cb->makeRenderCommandEncoder(pass);
        encoder->setRenderPipelineState(pipeline);
        encoder->setVertexBuffer(buffer, 0, 0);
        encoder->setFragmentTexture(texture, 0);
        encoder->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
        encoder->endEncoding();
        cb->commit();
        EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::completed) << cb->errorDescription();
        gpu::Texture::Mapping m(*target);
        return m.mat().clone();
    }
};

} // namespace

TEST_F(PresentFragment, BlocksAndPiecesDrawThePixelsOfThePlainBilinearBlend) {
    const std::vector<Quad> quads = {
        // The viewfinder's: the texture's rows run across the target, down
        // one texture column per target row; the other way round; mirrored,
        // as the front camera's.
        quad("turned", -1, 1, {0, 1, 0, 0, 1, 1, 1, 0}),
        quad("turned back", -1, 1, {1, 0, 1, 1, 0, 0, 0, 1}),
        quad("mirrored", -1, 1, {1, 1, 1, 0, 0, 1, 0, 0}),
        // A margin each side, and coordinates past the texture's edges.
        quad("margins, clamped", -0.9f, 0.8f, {-0.1f, 1.08f, -0.1f, -0.05f, 1.1f, 1.08f, 1.1f, -0.05f}),
        // Zoomed in, as the loupe is, and squeezed to more than two texture
        // rows a pixel on the larger texture.
        quad("zoomed", -1, 1, {0.3f, 0.6f, 0.3f, 0.4f, 0.5f, 0.6f, 0.5f, 0.4f}),
        quad("squeezed", -0.3f, 0.3f, {0, 1, 0, 0, 1, 1, 1, 0}),
        // Not turned: each span walks along a texture row.
        quad("upright", -1, 1, {0, 0, 1, 0, 0, 1, 1, 1}),
    };
    auto plain = gpu::Function::makeFragment("plain", plainBilinear, gpu::FragmentPieces::whole,
                                             gpu::FragmentTarget::overwrites);
    auto pieces = gpu::Function::makeFragment("pieces", fragment->fragment(), gpu::FragmentPieces::pieces,
                                              gpu::FragmentTarget::overwrites);
    cv::RNG rng(7);
    // Textures whose width ends inside a tile of columns, one narrower than a
    // tile, and target rows that end inside a piece.
    for (auto [tw, th] : {std::pair{83, 61}, std::pair{12, 9}, std::pair{203, 150}}) {
        cv::Mat texels(th, tw, CV_8UC4);
        rng.fill(texels, cv::RNG::UNIFORM, 0, 256);
        for (const auto& q : quads)
            for (auto [w, h] : {std::pair{301, 405}, std::pair{129, 97}, std::pair{64, 9}}) {
                const cv::Mat expected = draw(plain, texels, q, w, h);
                const std::string what = std::string(q.name) + " " + std::to_string(tw) + "x" +
                                         std::to_string(th) + " on " + std::to_string(w) + "x" +
                                         std::to_string(h);
                EXPECT_EQ(cv::norm(draw(fragment, texels, q, w, h), expected, cv::NORM_INF), 0) << what;
                EXPECT_EQ(cv::norm(draw(pieces, texels, q, w, h), expected, cv::NORM_INF), 0) << what;
            }
    }
}
