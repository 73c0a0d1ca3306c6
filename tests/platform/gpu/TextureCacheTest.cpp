/*
 * Checks that a texture made by the cache is a view of a pixel buffer's own memory, not a copy,
 * and that a request which does not match the buffer is refused with a specific status. Each test
 * makes its own cache on the system default device and wraps buffers plane by plane. Bytes written
 * through a mapped texture are read back from the buffer's plane address, and a weak pointer shows
 * how long a texture holds its buffer.
 */
#include "platform/gpu/TextureCache.h"

#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>

using namespace gpu;

namespace {

// Camera buffers carry row padding; the wraps must step by bytesPerRow.
media::PixelBufferPtr paddedYCbCr(int w, int h) {
    return media::PixelBuffer::create(w, h, media::PixelFormat::yuv420BiPlanarFullRange, {64, 48});
}

TextureCachePtr makeCache() {
    TextureCachePtr cache;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot compile in a
    // function that returns one. After a failure the caller still receives whatever pointer is
    // here.
    EXPECT_EQ(TextureCache::create(Device::systemDefault(), &cache), CacheStatus::success);
    return cache;
}

} // namespace

TEST(TextureCache, NeedsADevice) {
    TextureCachePtr cache;
    EXPECT_EQ(TextureCache::create(nullptr, &cache), CacheStatus::invalidArgument);
    EXPECT_EQ(cache, nullptr);
}

TEST(TextureCache, WrapsPlanesWithoutCopying) {
    auto cache = makeCache();
    auto buffer = paddedYCbCr(64, 32);
    // Without padding, a wrap that stepped by the width would pass as well, so the test stops here
    // if the rows are tight.
    ASSERT_GT(buffer->bytesPerRowOfPlane(0), 64u);
    CacheTexturePtr luma, chroma;
    ASSERT_EQ(cache->createTextureFromImage(buffer, PixelFormat::r8Unorm, 64, 32, 0, &luma),
              CacheStatus::success);
    ASSERT_EQ(cache->createTextureFromImage(buffer, PixelFormat::rg8Unorm, 32, 16, 1, &chroma),
              CacheStatus::success);

    {
        // A write through the texture lands in the buffer's padded rows.
        Texture::Mapping m(*luma->texture());
        cv::Mat texels = m.mat();
        texels.at<std::uint8_t>(5, 63) = 201;
        Texture::Mapping c(*chroma->texture());
        cv::Mat cc = c.mat();
        // The last chroma texel: at two bytes each, column 31 covers bytes 62 and 63 of row 15,
        // which are read back below.
        cc.at<cv::Vec2b>(15, 31) = cv::Vec2b(7, 9);
    }
    media::PixelBufferLock lock(*buffer, media::LockFlags::readOnly);
    auto* y = static_cast<const std::uint8_t*>(buffer->baseAddressOfPlane(0));
    EXPECT_EQ(y[5 * buffer->bytesPerRowOfPlane(0) + 63], 201);
    auto* uv = static_cast<const std::uint8_t*>(buffer->baseAddressOfPlane(1));
    EXPECT_EQ(uv[15 * buffer->bytesPerRowOfPlane(1) + 62], 7);
    EXPECT_EQ(uv[15 * buffer->bytesPerRowOfPlane(1) + 63], 9);
}

TEST(TextureCache, TextureKeepsItsBufferAlive) {
    auto cache = makeCache();
    auto buffer = media::PixelBuffer::create(8, 4, media::PixelFormat::bgra32);
    std::weak_ptr<media::PixelBuffer> weak = buffer;
    CacheTexturePtr t;
    ASSERT_EQ(cache->createTextureFromImage(buffer, PixelFormat::bgra8Unorm, 8, 4, 0, &t),
              CacheStatus::success);
    // Drops the test's own reference, leaving the texture to keep the buffer alive. The cache
    // outlives the texture, so the expiry below also shows that the cache holds no owning
    // reference.
    buffer.reset();
    EXPECT_FALSE(weak.expired());
    t.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(TextureCache, NonPlanarBufferIgnoresThePlaneIndex) {
    auto cache = makeCache();
    auto depth = media::PixelBuffer::create(40, 30, media::PixelFormat::depthFloat16);
    CacheTexturePtr t;
    ASSERT_EQ(cache->createTextureFromImage(depth, PixelFormat::r16Float, 40, 30, 3, &t),
              CacheStatus::success);
    EXPECT_EQ(t->texture()->width(), 40);
    EXPECT_EQ(t->texture()->planeIndex(), 0u);
}

TEST(TextureCache, RefusesWhatDoesNotFit) {
    auto cache = makeCache();
    auto yuv = paddedYCbCr(64, 32);
    auto bgra = media::PixelBuffer::create(8, 8, media::PixelFormat::bgra32);
    auto depth32 = media::PixelBuffer::create(8, 8, media::PixelFormat::depthFloat32);
    // Where a row breaks two rules, the expected status fixes which is reported: r8Unorm at 64 x
    // 32 on plane 1 has both the wrong format and a size beyond 32 x 16, and the format wins.
    struct Case {
        media::PixelBufferPtr buffer;
        PixelFormat format;
        int w, h;
        std::size_t plane;
        CacheStatus expected;
    } cases[] = {
        {nullptr, PixelFormat::r8Unorm, 8, 8, 0, CacheStatus::invalidArgument},
        {yuv, PixelFormat::rg8Unorm, 32, 16, 0, CacheStatus::pixelBufferNotCompatible},
        {yuv, PixelFormat::r8Unorm, 64, 32, 1, CacheStatus::pixelBufferNotCompatible},
        {yuv, PixelFormat::r8Unorm, 64, 32, 2, CacheStatus::invalidArgument},
        {yuv, PixelFormat::r8Unorm, 65, 32, 0, CacheStatus::invalidSize},
        {yuv, PixelFormat::rg8Unorm, 33, 16, 1, CacheStatus::invalidSize},
        {yuv, PixelFormat::r8Unorm, 0, 32, 0, CacheStatus::invalidSize},
        {bgra, PixelFormat::r8Unorm, 8, 8, 0, CacheStatus::pixelBufferNotCompatible},
        {depth32, PixelFormat::r16Float, 8, 8, 0, CacheStatus::pixelBufferNotCompatible},
        {bgra, PixelFormat::invalid, 8, 8, 0, CacheStatus::invalidPixelFormat},
    };
    for (const auto& c : cases) {
        // Starts non-null so that the null check below proves a refused call clears the output.
        CacheTexturePtr t = std::make_shared<CacheTexture>(nullptr);
        EXPECT_EQ(cache->createTextureFromImage(c.buffer, c.format, c.w, c.h, c.plane, &t), c.expected)
            << int(c.format) << " " << c.w << "x" << c.h << " plane " << c.plane;
        EXPECT_EQ(t, nullptr);
    }
}
