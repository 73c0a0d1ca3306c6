/*
 * Checks how a texture cache wraps pixel buffers as GPU textures. The cases cover the size a
 * wrapped plane reports, the requests that must yield null instead of a texture, and the shared
 * instance under two threads. Two tests take the device away with a scoped guard, and one of them
 * then checks that the cache recovers once the guard has gone.
 */
#include "core/TextureCache.h"

#include "platform/gpu/Testing.h"

#include <gtest/gtest.h>

#include <thread>

TEST(TextureCache, WithoutADeviceEveryTextureIsNone) {
    // The guard comes before the cache, so the cache is built and used with no device at all.
    gpu::testing::ScopedNoDevice none;
    TextureCache cache;
    EXPECT_EQ(cache.textureCache(), nullptr);
    auto buffer = media::PixelBuffer::create(64, 48, media::PixelFormat::yuv420BiPlanarFullRange);
    EXPECT_EQ(cache.texture(buffer, 0, gpu::PixelFormat::r8Unorm), nullptr);
}

TEST(TextureCache, PlanesTakeTheirOwnSize) {
    TextureCache cache;
    auto yuv = media::PixelBuffer::create(64, 48, media::PixelFormat::yuv420BiPlanarFullRange, {64, 32});
    auto luma = cache.texture(yuv, 0, gpu::PixelFormat::r8Unorm);
    auto chroma = cache.texture(yuv, 1, gpu::PixelFormat::rg8Unorm);
    ASSERT_TRUE(luma && chroma);
    EXPECT_EQ(luma->width(), 64);
    // In 4:2:0 the second plane has half the luma size each way, so 64 x 48 luma gives 32 x 24
    // chroma.
    EXPECT_EQ(chroma->width(), 32);
    EXPECT_EQ(chroma->height(), 24);
    EXPECT_EQ(luma->pixelBuffer(), yuv) << "a view of the buffer, not a copy";

    // The depth map is not planar: its own size, whatever plane is asked for.
    auto depth = media::PixelBuffer::create(40, 30, media::PixelFormat::depthFloat16);
    auto t = cache.texture(depth, 1, gpu::PixelFormat::r16Float);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width(), 40);
    EXPECT_EQ(t->height(), 30);

    EXPECT_EQ(cache.texture(nullptr, 0, gpu::PixelFormat::r8Unorm), nullptr);
    // One-byte luma texels cannot be viewed as four-channel ones, and a biplanar buffer has planes
    // 0 and 1 only, so plane 2 gives null.
    EXPECT_EQ(cache.texture(yuv, 0, gpu::PixelFormat::bgra8Unorm), nullptr);
    EXPECT_EQ(cache.texture(yuv, 2, gpu::PixelFormat::r8Unorm), nullptr);
}

TEST(TextureCache, SharedBetweenQueues) {
    // The viewfinder and the photo road wrap buffers at the same time.
    auto& shared = sharedTextureCache();
    EXPECT_EQ(&shared, &sharedTextureCache());
    auto work = [&](media::PixelFormat format, gpu::PixelFormat texel) {
        for (int i = 0; i < 200; ++i) {
            auto buffer = media::PixelBuffer::create(32, 16, format);
            ASSERT_TRUE(shared.texture(buffer, 0, texel));
        }
    };
    std::thread a(work, media::PixelFormat::yuv420BiPlanarFullRange, gpu::PixelFormat::r8Unorm);
    std::thread b(work, media::PixelFormat::bgra32, gpu::PixelFormat::bgra8Unorm);
    a.join();
    b.join();
}

// A process of its own, so the shared cache is first asked for here whatever
// ran before in this one.
TEST(TextureCacheDeathTest, ASpellWithoutADeviceLeavesTheSharedCacheWorking) {
    // The threadsafe style runs the test binary again for the child, while a plain fork would
    // inherit a shared cache already built by the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 2 means a texture appeared without a device, 1 that the cache did not recover, 0
    // success.
    EXPECT_EXIT(
        {
            auto buffer = media::PixelBuffer::create(32, 16, media::PixelFormat::bgra32);
            {
                gpu::testing::ScopedNoDevice none;
                if (sharedTextureCache().texture(buffer, 0, gpu::PixelFormat::bgra8Unorm)) std::_Exit(2);
            }
            const auto& cache = sharedTextureCache();
            const bool follows = cache.device() == gpu::Device::systemDefault();
            std::_Exit(follows && cache.texture(buffer, 0, gpu::PixelFormat::bgra8Unorm) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
