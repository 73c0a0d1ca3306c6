// HEVC pictures coded in helper processes: the same files as coding them
// here, a helper that dies, cannot start, hangs, stops or answers what is
// not a coded picture costs no picture, holds no later one and leaves no
// process behind, its own faults are counted apart from the service's
// kills, the quit ends the busy helpers too, the writer codes every picture
// of a photo in a helper, and the helper is found beside an installed
// program.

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
#include <future>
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

/// What a call running on a thread of its own returns. One still held after
/// two minutes fails the test, and this process's children are killed until
/// it returns.
template <class T> T unheld(std::future<T>& call) {
    if (call.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the picture is held";
        while (call.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            for (const auto& [pid, state] : children())
                ::kill(pid, SIGKILL);
    }
    return call.get();
}

std::optional<std::vector<std::uint8_t>> encodeUnheld(HeicEncoderService& service, const HeicJobBlock& job,
                                                      std::string* error) {
    auto call = std::async(std::launch::async, [&] { return service.encode(job, error); });
    return unheld(call);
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
    EXPECT_EQ(service.helperFaults(), 0) << "no helper failed on any of the shapes";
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
        EXPECT_EQ(service.helperFaults(), 0) << "every helper ended cleanly";
        EXPECT_EQ(service.helperKills(), 0);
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
        int faults; ///< its own: an exit status, a signal the service did not send
    };
    const std::vector<Case> cases = {
        {"missing", {"/nonexistent/vantorelle-heic-encoder"}, false, 1, 0},
        {"leavesAtOnce", {"/bin/false"}, false, 1, 2},
        {"diesDuringThePicture", {"/bin/sh", "-c", "head -c 1 >/dev/null; kill -KILL $$"}, false, 1, 2},
        {"killedWhileWaiting", {builtHelper().string()}, true, 0, 1},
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
        EXPECT_EQ(service.helperFaults(), c.faults);
        EXPECT_EQ(service.helperKills(), 0);
        EXPECT_FALSE(hasZombie());
    }
    EXPECT_TRUE(children().empty());
}

// A helper that hangs, stops, or answers with what is not a coded picture:
// past its time or at its answer it is killed and waited for, and the
// picture goes to a new helper, then to this process; the picture after it
// is coded as if nothing had happened. Its bad answers are its faults; the
// service's kills are not. One that says it could not code the picture (its
// memory file refused its seal) is let go, and the picture coded again the
// same way: the photo was lost before.
TEST(HeicEncoderHelper, AHelperThatHangsOrAnswersBadlyHoldsNoPicture) {
    struct Case {
        const char* behaviour;
        bool once; ///< only on the first helper's first picture, with a second picture after it
        int inProcess, kills, faults;
    };
    const std::vector<Case> cases = {
        {"stops", true, 0, 1, 0},     // SIGSTOP on its first picture
        {"sleeps", true, 0, 1, 0},    // past its time
        {"stops", false, 1, 2, 0},    // every helper: the picture is coded here
        {"huge-size", true, 0, 1, 1}, // 2^62 bytes, with a small file
        {"huge-file", true, 0, 1, 1}, // 2^40 bytes, with a sparse file that long
        {"no-bytes", true, 0, 1, 1},  // "ok" with size 0
        {"not-heif", true, 0, 1, 1},  // "ok" with bytes of text
        {"unsealed", true, 0, 1, 1},  // its file could still shrink under the mapping
        {"not-heif", false, 1, 2, 2}, // every helper
        {"refuses", true, 0, 0, 0},   // answers it could not code it (a seal refused)
        {"refuses", false, 1, 0, 0},  // every helper
    };
    const auto job = filledJob(kJobs[0].shape);
    std::string here;
    const auto expected = encodeHeicJob(job->data(), job->size(), &here);
    ASSERT_TRUE(expected) << here;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.behaviour) + (c.once ? " once" : " always"));
        testfolders::ScopedFolder folder;
        std::vector<std::string> command = {HEIC_HELPER_STAND_IN, c.behaviour};
        if (c.once) command.push_back((folder.path() / "once").string());
        // A limit of a few seconds, which a helper that codes meets many times over.
        HeicEncoderService service(command, {1, 0, 0.1});
        const int pictures = c.once ? 2 : 1;
        for (int picture = 0; picture < pictures; ++picture) {
            std::string error;
            const auto coded = encodeUnheld(service, *job, &error);
            ASSERT_TRUE(coded) << error;
            EXPECT_TRUE(*coded == *expected) << "picture " << picture;
            EXPECT_TRUE(children().empty()) << "no helper left, running, stopped or a zombie";
        }
        EXPECT_EQ(service.helperEncodes(), pictures - c.inProcess);
        EXPECT_EQ(service.inProcessEncodes(), c.inProcess);
        EXPECT_EQ(service.helperKills(), c.kills);
        EXPECT_EQ(service.helperFaults(), c.faults);
    }
}

// A helper that codes its picture and then fails, as one does whose
// sanitizer reports at its exit: the picture is kept, the fault counted.
TEST(HeicEncoderHelper, AHelperThatFailsAfterItsPictureIsAFault) {
    HeicEncoderService service({HEIC_HELPER_STAND_IN, "codes-then-fails"}, {1, 0});
    const auto job = filledJob(kJobs[1].shape);
    std::string error;
    ASSERT_TRUE(service.encode(*job, &error)) << error;
    EXPECT_EQ(service.helperEncodes(), 1);
    EXPECT_EQ(service.helperFaults(), 1);
    EXPECT_EQ(service.helperKills(), 0);
    EXPECT_TRUE(children().empty());
}

// The quit's end of the helpers kills the one busy with a picture (here
// stopped, its time far off) and waits for it; the picture is coded here,
// and so is every later one, with no helper started.
TEST(HeicEncoderHelper, EndingTheHelpersEndsTheBusyOnesToo) {
    HeicEncoderService service({HEIC_HELPER_STAND_IN, "stops"}, {1, 0});
    const auto job = filledJob(kJobs[0].shape);
    std::string error;
    auto call = std::async(std::launch::async, [&] { return service.encode(*job, &error); });
    bool stopped = false;
    for (int i = 0; i < 3000 && !stopped; ++i) {
        for (const auto& [pid, state] : children())
            stopped = stopped || state == 'T';
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(stopped);
    service.endHelpers();
    EXPECT_TRUE(children().empty()) << "the busy helper is killed and waited for";
    const auto coded = unheld(call);
    ASSERT_TRUE(coded) << error;
    EXPECT_EQ(service.inProcessEncodes(), 1);
    EXPECT_EQ(service.helperKills(), 1);
    EXPECT_EQ(service.helperFaults(), 0);
    ASSERT_TRUE(service.encode(*job, &error)) << error;
    EXPECT_EQ(service.inProcessEncodes(), 2);
    EXPECT_TRUE(children().empty());
}

// The program ignores SIGPIPE; its helpers do not inherit that.
TEST(HeicEncoderHelper, TheHelperStartsWithSigpipeAtItsDefault) {
    const auto old = ::signal(SIGPIPE, SIG_IGN);
    HeicEncoderService service({builtHelper().string()}, {8, 0});
    const auto job = filledJob(kJobs[2].shape);
    std::string error;
    ASSERT_TRUE(service.encode(*job, &error)) << error;
    ::signal(SIGPIPE, old);
    const auto idle = service.idleHelpers();
    ASSERT_EQ(idle.size(), 1u);
    std::ifstream status("/proc/" + std::to_string(idle[0]) + "/status");
    unsigned long long ignored = ~0ull;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    ASSERT_NE(ignored, ~0ull);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << std::hex << ignored;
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
