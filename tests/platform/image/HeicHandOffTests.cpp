// The HEIC writer's hand-off: once a file's main picture is in its job, and
// before any of the file's encoders (each in a helper process) takes memory,
// so that what the program gives back there is room for all of them; and the
// picture itself goes once its planes are made.

#include "ImageTestSupport.h"

#include "platform/image/HeicHandOff.h"
#include "platform/image/ImageSource.h"
#include "platform/image/internal/HeicEncoderHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace image {
namespace {

namespace fs = std::filesystem;

// Processes this one has started and not yet waited for.
int childCount() {
    int count = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;)
            ++count;
    }
    return count;
}

std::atomic<int> handOffs{0};
std::atomic<int> helpersAtHandOff{0};

// An encoder started before the hand-off shows within this wait, as a helper.
void watchForHelpers(std::size_t) {
    ++handOffs;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(750);
    while (std::chrono::steady_clock::now() < until) {
        helpersAtHandOff = std::max(helpersAtHandOff.load(), childCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(HeicHandOff, ComesOnceAFileBeforeAnyOfItsEncodersStarts) {
    ASSERT_EQ(childCount(), 0);
    setHeicHandOffHook(&watchForHelpers);
    auto dst = ImageDestination::createWithData(kUTTypeHEIC, 1);
    ASSERT_TRUE(dst->addImage(test::quadrantBitmap(96, 64), foundation::Dictionary{}));
    ASSERT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, test::disparityInfo(48, 32)));
    ASSERT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::portraitEffectsMatte, test::matteInfo(48, 32)));
    std::string error;
    const bool written = dst->finalize(&error);
    setHeicHandOffHook(nullptr);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(handOffs.load(), 1) << "the main picture's, not the depth map's or the matte's";
    EXPECT_EQ(helpersAtHandOff.load(), 0) << "the depth map and the matte are coded after it";
}

std::atomic<std::size_t> wanted{0};
void recordWanted(std::size_t bytes) {
    wanted = bytes;
}

// What the hand-off says the file's helpers want counts its depth map and
// matte too, pixel for pixel at least as the main picture's.
TEST(HeicHandOff, SaysWhatTheEncodersWantWithTheDepthMapAndMatte) {
    const auto wantedFor = [](bool maps) {
        setHeicHandOffHook(&recordWanted);
        wanted = 0;
        auto dst = ImageDestination::createWithData(kUTTypeHEIC, 1);
        EXPECT_TRUE(dst->addImage(test::quadrantBitmap(96, 64), foundation::Dictionary{}));
        if (maps) {
            EXPECT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, test::disparityInfo(48, 32)));
            EXPECT_TRUE(
                dst->addAuxiliaryDataInfo(AuxiliaryDataType::portraitEffectsMatte, test::matteInfo(48, 32)));
        }
        std::string error;
        EXPECT_TRUE(dst->finalize(&error)) << error;
        setHeicHandOffHook(nullptr);
        return wanted.load();
    };
    const std::size_t alone = wantedFor(false), withMaps = wantedFor(true);
    ASSERT_GT(alone, std::size_t(96 * 64)) << "more than a byte a pixel";
    ASSERT_GT(withMaps, alone);
    EXPECT_GE(withMaps - alone, alone / (96 * 64) * 2 * (48 * 32));
}

// The picture goes once its planes are made, before any of the file's
// pictures is coded: pixels handed to the destination alone are given back
// while their HEVC is coded for seconds.
TEST(HeicHandOff, ThePictureGoesOnceItsPlanesAreMadeBeforeAnyIsCoded) {
    auto& service = internal::HeicEncoderService::shared();
    const auto coded = [&service] { return service.helperEncodes() + service.inProcessEncodes(); };
    const int before = coded();
    int codedWhenGone = -1;
    auto dst = ImageDestination::createWithData(kUTTypeHEIC, 1);
    {
        const Bitmap drawn = test::quadrantBitmap(96, 64);
        const std::shared_ptr<const void> owner(new Bitmap(drawn), [&](const Bitmap* held) {
            delete held;
            codedWhenGone = coded() - before;
        });
        auto picture = Bitmap::adopting(drawn.view(), owner, drawn.layout(), drawn.colorSpace());
        ASSERT_TRUE(picture);
        ASSERT_TRUE(dst->addImage(*picture, foundation::Dictionary{}));
    }
    ASSERT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, test::disparityInfo(48, 32)));
    std::string error;
    ASSERT_EQ(codedWhenGone, -1) << "the destination holds the picture until it is finalized";
    ASSERT_TRUE(dst->finalize(&error)) << error;
    EXPECT_EQ(codedWhenGone, 0) << "gone before the picture and its depth map were coded";
    EXPECT_EQ(coded() - before, 2);
    auto source = ImageSource::createWithData(dst->data());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), 1u);
}

} // namespace
} // namespace image
