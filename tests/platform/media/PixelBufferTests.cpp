/*
 * Pins down how pixel buffers lay out their rows and planes, when their memory can be reached, and
 * how a pool hands them out again. A buffer's addresses and matrices exist only while it is
 * locked, so the tests take a lock before touching pixels. Pool tests release the shared pointers
 * to give buffers back, then look at the counts or at the buffer that comes next.
 */
#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstring>

using namespace media;

TEST(PixelBuffer, BiPlanarHasTwoPlanesWithAlignedPaddedRows) {
    auto b = PixelBuffer::create(100, 50, PixelFormat::yuv420BiPlanarFullRange);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isPlanar());
    EXPECT_EQ(b->planeCount(), 2u);
    EXPECT_EQ(b->widthOfPlane(0), 100);
    EXPECT_EQ(b->heightOfPlane(0), 50);
    // The second plane holds one CbCr pair per 2 x 2 block of pixels, so it has half the width and
    // half the height.
    EXPECT_EQ(b->widthOfPlane(1), 50);
    EXPECT_EQ(b->heightOfPlane(1), 25);
    EXPECT_EQ(b->bytesPerRowOfPlane(0), 128u); // 100 rounded up to 64
    EXPECT_EQ(b->bytesPerRowOfPlane(1), 128u); // 50 CbCr pairs = 100 bytes
    // A plane index past the end yields zero instead of failing.
    EXPECT_EQ(b->bytesPerRowOfPlane(2), 0u);
}

TEST(PixelBuffer, RowBytesFollowFormatAlignmentAndCameraPadding) {
    struct Case {
        PixelFormat format;
        int width;
        PixelBufferAttributes attributes;
        std::size_t bytesPerRow;
    } cases[] = {
        {PixelFormat::bgra32, 1920, {}, 7680},
        {PixelFormat::bgra32, 1921, {}, 7744},
        {PixelFormat::depthFloat16, 320, {}, 640},
        {PixelFormat::depthFloat32, 320, {}, 1280},
        {PixelFormat::depthFloat16, 320, {64, 64}, 704}, // camera buffers never have bytesPerRow == width *
                                                         // size
        {PixelFormat::oneComponent8, 33, {16, 0}, 48},
        {PixelFormat::bayer16RGGB, 4032, {}, 8064},
        {PixelFormat::linearRGBA16, 10, {}, 128},
    };
    // The attributes are row alignment, then extra bytes per row, with 64 and 0 as the defaults.
    // 1921 pixels of 4 bytes take 7684, which rounds up to 7744; 320 half floats take 640, and 64
    // extra make 704, already a multiple of 64; 33 bytes aligned to 16 give 48.
    for (auto& c : cases) {
        auto b = PixelBuffer::create(c.width, 4, c.format, c.attributes);
        ASSERT_TRUE(b);
        EXPECT_FALSE(b->isPlanar());
        // A non-planar buffer counts no planes, not one, so a loop over planeCount() would skip
        // its pixels.
        EXPECT_EQ(b->planeCount(), 0u);
        EXPECT_EQ(b->bytesPerRow(), c.bytesPerRow) << fourCCString(c.format) << " " << c.width;
    }
}

TEST(PixelBuffer, RefusesImpossibleSizes) {
    EXPECT_FALSE(PixelBuffer::create(0, 10, PixelFormat::bgra32));
    EXPECT_FALSE(PixelBuffer::create(10, -1, PixelFormat::bgra32));
    EXPECT_FALSE(PixelBuffer::create(101, 50, PixelFormat::yuv420BiPlanarVideoRange)); // odd 4:2:0
    EXPECT_FALSE(PixelBuffer::create(100000, 10, PixelFormat::oneComponent8));
}

TEST(PixelBuffer, PixelsAreReachableOnlyWhileLocked) {
    auto b = PixelBuffer::create(8, 8, PixelFormat::bgra32);
    EXPECT_EQ(b->baseAddress(), nullptr);
    EXPECT_TRUE(b->planeMat().empty());
    EXPECT_FALSE(b->unlockBaseAddress()); // unlock without lock
    ASSERT_TRUE(b->lockBaseAddress(LockFlags::readOnly));
    // Locks are counted: after two of them, one unlock leaves the address valid and the second
    // takes it away. Each unlock passes the flags of the lock it ends.
    ASSERT_TRUE(b->lockBaseAddress());
    EXPECT_NE(b->baseAddress(), nullptr);
    EXPECT_TRUE(b->unlockBaseAddress());
    EXPECT_NE(b->baseAddress(), nullptr) << "still locked once";
    EXPECT_TRUE(b->unlockBaseAddress(LockFlags::readOnly));
    EXPECT_EQ(b->baseAddress(), nullptr);
}

TEST(PixelBuffer, PlaneMatUsesTheBufferStride) {
    auto b = PixelBuffer::create(10, 4, PixelFormat::yuv420BiPlanarFullRange);
    PixelBufferLock lock(*b);
    cv::Mat y = b->planeMat(0), c = b->planeMat(1);
    EXPECT_EQ(y.type(), CV_8UC1);
    EXPECT_EQ(c.type(), CV_8UC2);
    EXPECT_EQ(y.step[0], b->bytesPerRowOfPlane(0));
    // Row 1 has to start one full stride into the plane, at byte 64 and not at byte 10, because
    // the matrix takes over the padded rows.
    y.at<std::uint8_t>(1, 0) = 77;
    auto* base = static_cast<std::uint8_t*>(b->baseAddressOfPlane(0));
    EXPECT_EQ(base[b->bytesPerRowOfPlane(0)], 77);
    c.at<cv::Vec2b>(1, 4) = cv::Vec2b(5, 6);
    auto* chroma = static_cast<std::uint8_t*>(b->baseAddressOfPlane(1));
    // Pair 4 of a row occupies bytes 8 and 9, so the second value, 6, sits at offset 9 of row 1.
    EXPECT_EQ(chroma[b->bytesPerRowOfPlane(1) + 9], 6);
}

TEST(PixelBuffer, CopyIsDeepAndKeepsLayoutAndAttachments) {
    auto b = PixelBuffer::create(4, 2, PixelFormat::oneComponent8);
    b->attachments()["ColorPrimaries"] = "P3_D65";
    {
        PixelBufferLock lock(*b);
        static_cast<std::uint8_t*>(b->baseAddress())[1] = 9;
    }
    auto c = b->copy();
    {
        PixelBufferLock lock(*b);
        // Overwrites the source after the copy was made; if the two shared memory, the copy would
        // read 1 below instead of 9.
        static_cast<std::uint8_t*>(b->baseAddress())[1] = 1;
    }
    PixelBufferLock lock(*c);
    EXPECT_EQ(static_cast<std::uint8_t*>(c->baseAddress())[1], 9);
    EXPECT_EQ(c->bytesPerRow(), b->bytesPerRow());
    EXPECT_EQ(*c->attachments().at("ColorPrimaries").ifString(), "P3_D65");
}

TEST(PixelBufferPool, AWarmLoopAllocatesNothing) {
    // The last argument is the number of buffers made up front. Both pointers go out of scope at
    // the end of each round, so the same two buffers serve all 200 requests.
    PixelBufferPool pool(64, 48, PixelFormat::yuv420BiPlanarFullRange, {64, 64}, 2);
    EXPECT_EQ(pool.allocatedCount(), 2u);
    for (int i = 0; i < 100; ++i) {
        auto a = pool.createPixelBuffer();
        auto b = pool.createPixelBuffer();
        ASSERT_TRUE(a && b);
        EXPECT_NE(a.get(), b.get());
    }
    EXPECT_EQ(pool.allocatedCount(), 2u);
    EXPECT_EQ(pool.outstandingCount(), 0u);
}

TEST(PixelBufferPool, ThresholdRefusesWhileConsumersHoldBuffers) {
    // No buffers up front and at most 2 allocated: the third request gets null while both are
    // held.
    PixelBufferPool pool(8, 8, PixelFormat::bgra32, {}, 0, 2);
    auto a = pool.createPixelBuffer();
    auto b = pool.createPixelBuffer();
    EXPECT_FALSE(pool.createPixelBuffer());
    b.reset();
    // The buffer just released is handed out again, which is why the allocated count stays at 2.
    auto c = pool.createPixelBuffer();
    EXPECT_TRUE(c);
    EXPECT_EQ(pool.allocatedCount(), 2u);
}

TEST(PixelBufferPool, BuffersOutliveTheirPool) {
    // Declared outside the block so that it is still held when the pool is destroyed.
    std::shared_ptr<PixelBuffer> kept;
    {
        PixelBufferPool pool(8, 8, PixelFormat::bgra32);
        kept = pool.createPixelBuffer();
        kept->attachments()["x"] = 1;
    }
    {
        PixelBufferLock lock(*kept);
        EXPECT_NE(kept->baseAddress(), nullptr);
    }
    kept.reset(); // returns to a pool that is gone: freed, no crash
}

TEST(PixelBufferPool, RecycledBuffersComeBackUnlockedWithoutAttachments) {
    PixelBufferPool pool(8, 8, PixelFormat::bgra32);
    auto a = pool.createPixelBuffer();
    // Not unlocked before the release, so recycling itself has to clear the lock as well as the
    // attachments.
    a->lockBaseAddress();
    a->attachments()["x"] = 1;
    // Kept just to compare addresses after the release; it must not be dereferenced.
    auto* raw = a.get();
    a.reset();
    auto b = pool.createPixelBuffer();
    EXPECT_EQ(b.get(), raw);
    EXPECT_FALSE(b->isLocked());
    EXPECT_TRUE(b->attachments().empty());
}

TEST(PixelFormat, FourCharacterCodesRoundTrip) {
    for (auto f : {PixelFormat::yuv420BiPlanarVideoRange, PixelFormat::bgra32, PixelFormat::disparityFloat16,
                   PixelFormat::bayer16RGGB, PixelFormat::linearRGBA16}) {
        EXPECT_EQ(pixelFormatFromRaw(std::uint32_t(f)), f);
    }
    EXPECT_EQ(fourCCString(PixelFormat::yuv420BiPlanarFullRange), "420f");
    // The first character takes the highest byte: B, G, R, A are 0x42, 0x47, 0x52, 0x41.
    EXPECT_EQ(std::uint32_t(PixelFormat::bgra32), 0x42475241u);
    EXPECT_FALSE(pixelFormatFromRaw(fourCC("zzzz")));
}
