// The photo road's memory between shots: the render's output buffer is kept
// while photos follow one another and given back once the last capture has
// ended and none has started for the idle delay; after that, the next
// capture has its buffer made ahead, while the sensor renders. The allocator
// keeps what a photo frees for the next and gives back what is freed between;
// a HEIC picture handed to its encoder's helper gets what a lone photo keeps.

#include "PhotoTestSupport.h"

#include "imaging/PhotoCaptureDelegate.h"
#include "imaging/PhotoMemory.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/image/Bitmap.h"
#include "platform/image/TypeIdentifiers.h"
#include "platform/dispatch/Scheduler.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace {

// What the allocator could give back at the top of its arena.
std::size_t freeTop() {
    return mallinfo2().keepcost;
}

// 200 MB in blocks the arena serves itself (below the size it maps on its
// own), each touched, then freed from the top down.
void allocateAndFree() {
    std::vector<void*> blocks;
    for (int i = 0; i < 20; ++i) {
        void* block = std::malloc(10 << 20);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, 4096);
        blocks.push_back(block);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
}

// The share of the pages inside [at, at + size) that are in memory.
double residentShare(const void* at, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(at) + 2 * page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + size - page) & ~(page - 1);
    if (end <= first) return -1;
    std::vector<unsigned char> in((end - first) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) return -1;
    std::size_t resident = 0;
    for (unsigned char c : in)
        resident += c & 1;
    return double(resident) / double(in.size());
}

// What the process holds in memory.
long residentBytes() {
    long size = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

struct PhotoMemoryTest : ::testing::Test {
    dispatch::ScopedManualScheduler scheduler;
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();

    std::shared_ptr<PhotoCaptureDelegate> capture() {
        CaptureData data;
        data.uniqueID = 3;
        data.format = MediaType::jpg;
        data.crop = CropType::crop_4x3;
        data.quality = 0.9f;
        PhotoCaptureDelegate::Services services;
        services.settings = settings;
        return PhotoCaptureDelegate::create(data, {}, services);
    }
    // One photo rendered on the road of `delegate`; its output buffer is dropped at once.
    static void render(PhotoCaptureDelegate& delegate, int orientation = 1) {
        ASSERT_TRUE(delegate.renderImage(makeProcessedPhoto(makeCodedBGRA(64, 48), orientation)).buffer);
    }
    // The platform's word that the shutter moment has come for a 64 x 48 photo.
    static void shutter(PhotoCaptureDelegate& delegate) {
        capture::ResolvedPhotoSettings settings;
        settings.photoDimensions = {64, 48};
        delegate.willCapturePhoto(*capture::PhotoOutput::create(), settings);
    }
    void TearDown() override { PhotoMemory::releaseIdle(); }
};

TEST_F(PhotoMemoryTest, TheOutputBufferIsKeptWhilePhotosFollowAndGivenBackAfterTheLast) {
    PhotoMemory::releaseIdle();
    ASSERT_EQ(PhotoMemory::inFlightCount(), 0u);
    auto first = capture();
    render(*first);
    EXPECT_EQ(PhotoMemory::keptOutputBuffers(), 1u);
    // However long a capture stays on the road, its memory stays for the next.
    scheduler->advance(PhotoMemory::idleRelease * 4);
    EXPECT_EQ(PhotoMemory::keptOutputBuffers(), 1u);

    first.reset();
    scheduler->advance(PhotoMemory::idleRelease / 2);
    // A capture that starts within the delay finds the buffer kept and reuses it.
    auto second = capture();
    scheduler->advance(PhotoMemory::idleRelease);
    EXPECT_EQ(PhotoMemory::keptOutputBuffers(), 1u);
    render(*second);
    EXPECT_EQ(PhotoMemory::keptOutputBuffers(), 1u) << "reused, not a second one";

    second.reset();
    EXPECT_EQ(PhotoMemory::inFlightCount(), 0u);
    scheduler->advance(PhotoMemory::idleRelease - std::chrono::milliseconds(1));
    EXPECT_EQ(PhotoMemory::keptOutputBuffers(), 1u);
    scheduler->advance(std::chrono::milliseconds(2));
    EXPECT_EQ(PhotoMemory::keptOutputBuffers(), 0u) << "given back after the idle delay";
}

TEST_F(PhotoMemoryTest, AfterTheReleaseTheNextPhotosBufferIsMadeAheadTurnedAsTheLastOne) {
    struct Case {
        int orientation;
        bool photoFirst; // the photo comes before the queued buffer is made
    };
    for (const Case c : {Case{1, false}, Case{6, false}, Case{1, true}, Case{6, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "orientation " << c.orientation << (c.photoFirst ? ", photo first" : ""));
        PhotoMemory::releaseIdle();
        render(*capture(), c.orientation);
        scheduler->advance(PhotoMemory::idleRelease * 2);
        ASSERT_EQ(PhotoMemory::keptOutputBuffers(), 0u);
        ASSERT_EQ(PhotoMemory::outputBuffersMade(), 0u);

        auto next = capture();
        shutter(*next);
        EXPECT_EQ(PhotoMemory::outputBuffersMade(), 0u) << "made on a background queue";
        if (!c.photoFirst) {
            scheduler->runUntilIdle();
            EXPECT_EQ(PhotoMemory::keptOutputBuffers(), 1u);
        }
        render(*next, c.orientation);
        scheduler->runUntilIdle();
        EXPECT_EQ(PhotoMemory::outputBuffersMade(), 1u) << "the photo's own, never a second";
        EXPECT_EQ(PhotoMemory::keptOutputBuffers(), 1u);

        // While it is kept, a capture that follows has nothing made ahead.
        auto third = capture();
        shutter(*third);
        scheduler->runUntilIdle();
        EXPECT_EQ(PhotoMemory::outputBuffersMade(), 1u);
        next.reset();
        third.reset();
        scheduler->advance(PhotoMemory::idleRelease * 2);
    }
}

TEST_F(PhotoMemoryTest, WhatAPhotoFreesStaysForTheNextAndWhatIsFreedBetweenPhotosGoesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring allocators of their own";
#endif
    PhotoMemory::releaseIdle();
    auto photo = capture();
    allocateAndFree();
    // Some blocks may come from free room lower down; most grow the top.
    EXPECT_GE(freeTop(), std::size_t(128) << 20) << "kept while a capture is on the road";
    photo.reset();
    scheduler->advance(PhotoMemory::idleRelease * 2);
    EXPECT_LT(freeTop(), std::size_t(64) << 20) << "trimmed by the idle release";
    allocateAndFree();
    EXPECT_LT(freeTop(), std::size_t(64) << 20) << "given back by itself between photos";
}

// The release gives back the pages of free blocks wherever they lie, not only
// at the arena's top: here each lies between two that are still in use, whose
// bytes stay whole. So on each road: a photo handing its picture over alone
// on the road or with a burst's others behind it, and the idle release. Alone,
// a hand-off whose helpers want less than is free gives back what they want
// at once and the rest once the photo has left the road.
TEST_F(PhotoMemoryTest, TheReleaseGivesBackFreeBlocksBetweenLiveOnesAndLeavesTheLiveOnesWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring allocators of their own";
#endif
    enum class Road { handOffAlone, handOffInABurst, idle };
    constexpr std::size_t kMB = std::size_t(1) << 20, kAll = std::numeric_limits<std::size_t>::max();
    // 12 MB blocks, which the arena serves itself; the even ones go.
    constexpr std::size_t kSize = 12 * kMB, kBlocks = 24, kFree = kBlocks / 2 * kSize;
    const struct {
        const char* name;
        Road road;
        std::size_t wanted;
    } rows[] = {{"hand-off, alone", Road::handOffAlone, kAll},
                {"hand-off, alone, the helpers wanting less", Road::handOffAlone, 48 * kMB},
                {"hand-off, in a burst", Road::handOffInABurst, kAll},
                {"hand-off, in a burst, the helpers wanting less", Road::handOffInABurst, 48 * kMB},
                {"idle", Road::idle, kAll}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Free blocks given back before, and not touched since, hold nothing
        // to give back: smaller than the others, they are the first the
        // allocator finds for the release's blocks.
        std::vector<void*> earlier;
        for (int i = 0; i < 16; ++i) {
            earlier.push_back(std::malloc(8 * kMB + kMB / 2));
            ASSERT_NE(earlier.back(), nullptr);
            std::memset(earlier.back(), 1, 8 * kMB);
        }
        for (std::size_t i = 0; i < earlier.size(); i += 2)
            std::free(earlier[i]);
        PhotoMemory::releaseIdle();
        auto photo = capture();
        auto other = row.road == Road::handOffInABurst ? capture() : nullptr;
        std::vector<std::uint8_t*> blocks;
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(static_cast<std::uint8_t*>(std::malloc(kSize)));
            ASSERT_NE(blocks.back(), nullptr);
            std::memset(blocks.back(), int(i + 1), kSize);
        }
        for (std::size_t i = 0; i < blocks.size(); i += 2)
            std::free(blocks[i]);
        const auto freeResident = [&] {
            double bytes = 0;
            for (std::size_t i = 0; i < blocks.size(); i += 2)
                bytes += residentShare(blocks[i], kSize) * double(kSize);
            return std::size_t(bytes);
        };
        ASSERT_GT(freeResident(), kFree * 9 / 10) << "freed, still in memory";
        const long residentBefore = residentBytes();

        if (row.road == Road::idle) {
            photo.reset();
            scheduler->advance(PhotoMemory::idleRelease * 2);
        } else {
            PhotoMemory::releaseWhileWaiting(row.wanted);
            scheduler->runUntilIdle();
        }
        if (row.road == Road::handOffAlone && row.wanted < kFree) {
            // What the helpers want, give or take a block the release takes
            // (the process's other free blocks may be among them).
            EXPECT_GE(residentBefore - residentBytes(), long(row.wanted - kMB)) << "given back at the hand-off";
            EXPECT_GE(freeResident(), kFree - row.wanted - 8 * kMB) << "kept until the photo leaves";
            photo.reset();
            scheduler->advance(PhotoMemory::idleRelease * 2);
        }
        EXPECT_LT(freeResident(), kFree / 20) << "freed";
        for (std::size_t i = 1; i < blocks.size(); i += 2) {
            const std::vector<std::uint8_t> expected(kSize, std::uint8_t(i + 1));
            EXPECT_EQ(std::memcmp(blocks[i], expected.data(), kSize), 0) << "block " << i << ", in use";
            std::free(blocks[i]);
        }
        for (std::size_t i = 1; i < earlier.size(); i += 2)
            std::free(earlier[i]);
        photo.reset();
        other.reset();
        scheduler->advance(PhotoMemory::idleRelease * 2);
    }
}

// An encoder in a helper process cannot reuse what this process keeps: the
// hand-off of a HEIC picture gives the allocator's free pages back. A burst's
// others behind it keep what they hold, and the rest goes at once; alone, the
// photo gives back what its helpers want (for this small picture, little)
// and the rest once it has left the road. The output buffer stays for the
// next photo.
TEST_F(PhotoMemoryTest, AHeicHandOffGivesBackTheFreePagesAPhotoKeeps) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring allocators of their own";
#endif
    std::vector<std::uint8_t> pixels(64 * 48 * 4, 128);
    auto bitmap = image::Bitmap::copying(image::PixelView{64, 48, 64 * 4, pixels.data(), image::PixelFormat::bgra8,
                                                          nullptr, 0},
                                         image::BitmapLayout::bgrx8, image::ColorSpace::sRGB());
    ASSERT_TRUE(bitmap);
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another photo behind it" : "the photo alone");
        PhotoMemory::releaseIdle();
        auto photo = capture();
        auto other = another ? capture() : nullptr;
        render(*photo);
        allocateAndFree();
        ASSERT_GE(freeTop(), std::size_t(128) << 20);

        EXPECT_TRUE(photo->writeImage(*bitmap, {}, image::kUTTypeHEIC, std::nullopt, std::nullopt));
        scheduler->runUntilIdle();
        if (another)
            EXPECT_LT(freeTop(), std::size_t(64) << 20) << "given back at the hand-off";
        else
            EXPECT_GE(freeTop(), std::size_t(128) << 20) << "kept while the photo is on the road";
        EXPECT_EQ(PhotoMemory::keptOutputBuffers(), 1u);
        // The photo still written, the next capture readies its memory again.
        photo.reset();
        other.reset();
        scheduler->advance(PhotoMemory::idleRelease * 2);
        EXPECT_LT(freeTop(), std::size_t(64) << 20) << "given back once the photo has left the road";
    }
}

} // namespace
