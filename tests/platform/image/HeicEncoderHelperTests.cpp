// HEVC pictures coded in helper processes: the same files as coding them
// here, a helper that dies or cannot start costs no picture and leaves no
// zombie, the writer codes every picture of a photo in a helper, and the
// helper is found beside an installed program.

#include "ImageTestSupport.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/internal/HeicEncoderHelper.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace image;
using namespace image::internal;

namespace {

fs::path builtHelper() {
    return *heicEncoderHelperPath({});
}

// The children of this process, with their state ('Z' for a zombie).
std::vector<std::pair<pid_t, char>> children() {
    std::vector<std::pair<pid_t, char>> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos &&
            std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
            out.push_back({std::stoi(name), state});
    }
    return out;
}

bool hasZombie() {
    for (const auto& [pid, state] : children())
        if (state == 'Z') return true;
    return false;
}

struct JobCase {
    const char* name;
    HeicJobShape shape;
};

HeicJobShape shapeOf(int w, int h, bool mono, int bits, int orientation, int primaries) {
    HeicJobShape s;
    s.width = w;
    s.height = h;
    s.monochrome = mono;
    s.bitDepth = bits;
    s.lossless = bits > 8;
    s.compatibilityWorkaround = !mono;
    s.orientation = orientation;
    s.colourPrimaries = primaries;
    s.preset = "ultrafast";
    s.tune = "ssim";
    if (primaries) s.iccSize = 300, s.exifSize = 40, s.xmpSize = 90;
    return s;
}

// A job with every part filled: gradients in the planes, bytes in the rest.
std::unique_ptr<HeicJobBlock> filledJob(const HeicJobShape& shape) {
    auto job = std::make_unique<HeicJobBlock>(shape);
    const HeicJobParts& p = job->parts();
    for (int i = 0; i < 3 && p.plane[i]; ++i) {
        const int rows = i == 0 ? shape.height : (shape.height + 1) / 2;
        for (int r = 0; r < rows; ++r)
            for (std::size_t b = 0; b < p.stride[i]; ++b)
                p.plane[i][r * p.stride[i] + b] = static_cast<std::uint8_t>(
                    shape.bitDepth > 8 && b % 2 ? (r >> 4) & 0x0f : r * 3 + b + i * 50);
    }
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    for (std::size_t i = 0; i < shape.xmpSize; ++i)
        p.xmp[i] = static_cast<std::uint8_t>(xmp[i % xmp.size()]);
    for (std::size_t i = 0; i < shape.exifSize; ++i)
        p.exif[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < shape.iccSize; ++i)
        p.icc[i] = static_cast<std::uint8_t>(i * 7);
    return job;
}

const std::vector<JobCase> kJobs = {
    {"colourTurnedWithMetadata", shapeOf(64, 48, false, 8, 6, 12)},
    {"colourOddSize", shapeOf(33, 17, false, 8, 1, 1)},
    {"greyPicture", shapeOf(40, 30, true, 8, 1, 0)},
    {"deepLosslessMap", shapeOf(40, 30, true, 12, 1, 0)},
};

} // namespace

TEST(HeicEncoderHelper, CodesTheSameFileAsThisProcess) {
    HeicEncoderService service({builtHelper().string()}, {8, 0});
    for (const JobCase& c : kJobs) {
        SCOPED_TRACE(c.name);
        const auto job = filledJob(c.shape);
        ASSERT_TRUE(job->valid());
        ASSERT_GE(job->fd(), 0) << "the job lives in a memory file the helper maps";
        std::string here, there;
        const auto expected = encodeHeicJob(job->data(), job->size(), &here);
        ASSERT_TRUE(expected) << here;
        const auto coded = service.encode(*job, &there);
        ASSERT_TRUE(coded) << there;
        EXPECT_TRUE(*coded == *expected) << "sizes " << coded->size() << " and " << expected->size();
    }
    EXPECT_EQ(service.helperEncodes(), int(kJobs.size()));
    EXPECT_EQ(service.inProcessEncodes(), 0);
    // One helper coded them all and waits for the next.
    EXPECT_EQ(service.idleHelpers().size(), 1u);
}

TEST(HeicEncoderHelper, EndsAHelperAfterItsPicturesAndWaitsForIt) {
    const auto job = filledJob(kJobs[0].shape);
    {
        HeicEncoderService service({builtHelper().string()}, {2, 0});
        std::string error;
        ASSERT_TRUE(service.encode(*job, &error)) << error;
        const auto first = service.idleHelpers();
        ASSERT_EQ(first.size(), 1u);
        ASSERT_TRUE(service.encode(*job, &error)) << error;
        EXPECT_TRUE(service.idleHelpers().empty()) << "ended after its second picture";
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first[0]))) << "and waited for";
        ASSERT_TRUE(service.encode(*job, &error)) << error;
        EXPECT_EQ(service.idleHelpers().size(), 1u);
        EXPECT_EQ(service.abnormalEnds(), 0) << "every helper ended cleanly";
    }
    EXPECT_TRUE(children().empty()) << "the service's end ends its helpers";
}

// A helper that cannot start, leaves at once, dies in the middle of a picture,
// or was killed while it waited: the picture is coded all the same, by
// another helper or in this process, and no helper is left a zombie.
TEST(HeicEncoderHelper, AHelperThatDiesDoesNotLoseThePicture) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        bool killWaitingHelper;
        int inProcess;
    };
    const std::vector<Case> cases = {
        {"missing", {"/nonexistent/vantorelle-heic-encoder"}, false, 1},
        {"leavesAtOnce", {"/bin/false"}, false, 1},
        {"diesDuringThePicture", {"/bin/sh", "-c", "head -c 1 >/dev/null; kill -KILL $$"}, false, 1},
        {"killedWhileWaiting", {builtHelper().string()}, true, 0},
    };
    const auto job = filledJob(kJobs[0].shape);
    std::string here;
    const auto expected = encodeHeicJob(job->data(), job->size(), &here);
    ASSERT_TRUE(expected) << here;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeicEncoderService service(c.command, {8, 0});
        std::string error;
        if (c.killWaitingHelper) {
            ASSERT_TRUE(service.encode(*job, &error)) << error;
            const auto waiting = service.idleHelpers();
            ASSERT_EQ(waiting.size(), 1u);
            ASSERT_EQ(::kill(waiting[0], SIGKILL), 0);
            // Dead but not yet waited for: a zombie until the service finds out.
            for (int i = 0; i < 500 && !hasZombie(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_TRUE(hasZombie());
        }
        const auto coded = service.encode(*job, &error);
        ASSERT_TRUE(coded) << error;
        EXPECT_TRUE(*coded == *expected);
        EXPECT_EQ(service.inProcessEncodes(), c.inProcess);
        EXPECT_FALSE(hasZombie());
    }
    EXPECT_TRUE(children().empty());
}

// A photo with depth and matte: its three pictures are each coded in a
// helper, which is gone once the photo is written.
TEST(HeicEncoderHelper, TheWriterCodesEveryPictureOfAPhotoInAHelper) {
    HeicEncoderService& shared = HeicEncoderService::shared();
    const int before = shared.helperEncodes(), inProcessBefore = shared.inProcessEncodes();
    auto dst = ImageDestination::createWithData(kUTTypeHEIC, 1);
    ASSERT_TRUE(dst->addImage(test::quadrantBitmap(96, 64),
                              foundation::Dictionary{{kCGImagePropertyOrientation, 6}}));
    ASSERT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, test::disparityInfo(48, 32)));
    ASSERT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::portraitEffectsMatte, test::matteInfo(48, 32)));
    std::string error;
    ASSERT_TRUE(dst->finalize(&error)) << error;
    EXPECT_EQ(shared.helperEncodes() - before, 3);
    EXPECT_EQ(shared.inProcessEncodes(), inProcessBefore);
    EXPECT_TRUE(shared.idleHelpers().empty());
    EXPECT_TRUE(children().empty()) << "no helper stays between photos";
    auto source = ImageSource::createWithData(dst->data());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), 1u);
}

TEST(HeicEncoderHelper, IsFoundBesideAnInstalledProgram) {
    testfolders::ScopedFolder prefix;
    fs::create_directories(prefix.path() / "bin");
    // Not installed there: the build tree's.
    EXPECT_EQ(heicEncoderHelperPath(prefix.path() / "bin"), builtHelper());
    const fs::path installed = prefix.path() / "libexec/vantorelle/vantorelle-heic-encoder";
    fs::create_directories(installed.parent_path());
    fs::copy_file(builtHelper(), installed);
    const auto found = heicEncoderHelperPath(prefix.path() / "bin");
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::canonical(*found), fs::canonical(installed));
    // And it codes.
    HeicEncoderService service(std::vector<std::string>{found->string()}, {1, 0});
    const auto job = filledJob(kJobs[2].shape);
    std::string error;
    EXPECT_TRUE(service.encode(*job, &error)) << error;
    EXPECT_EQ(service.helperEncodes(), 1);
}

TEST(HeicEncoderHelper, SaysItIsNotMeantToBeRunByHand) {
    const std::string command = builtHelper().string() + " </dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[256] = {};
    const bool said = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    EXPECT_TRUE(said && std::string(line).find("started by the vantorelle program only") != std::string::npos)
        << line;
    EXPECT_EQ(WEXITSTATUS(status), 2);
}
