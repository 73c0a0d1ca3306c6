// The thread sanitizer's rules in this tree (cmake/TsanSuppressions.cpp) keep
// Qt's own threads quiet without hiding our races: each scene runs in a
// program of its own, linked with those rules, and its report is read here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct ProbeRun {
    int exitCode = -1;
    std::string output;
};

ProbeRun runProbe(const std::string& scene) {
    ProbeRun run;
    FILE* const pipe = popen(("'" RACE_PROBE_PROGRAM "' " + scene + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, read);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct Scene {
    const char* name;
    // Empty for a scene that must stay clean.
    const char* ourWrite;
    const char* theirSide;
};

class SanitizerRules : public testing::TestWithParam<Scene> {};

TEST_P(SanitizerRules, ReportExactlyTheRacesOfTheScene) {
    const Scene scene = GetParam();
    const ProbeRun run = runProbe(scene.name);
    if (!*scene.ourWrite) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("ThreadSanitizer"), std::string::npos) << run.output;
        return;
    }
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(scene.ourWrite), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(scene.theirSide), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SanitizerRules,
    testing::Values(
        // Our thread writes the bytes Qt copies on the main thread.
        Scene{"bytes-copied-by-qt", "bytesCopiedByQt()::<lambda()>", "QByteArray::QByteArray(char const*"},
        Scene{"image-copied-by-qt", "imageCopiedByQt()::<lambda()>", "QImage::copy("},
        // Conversion, smooth scaling and painting Qt spreads over its pool.
        Scene{"qts-own-threads", "", ""},
        // Our code on a thread Qt starts, racing a thread of ours.
        Scene{"ours-on-a-qt-thread", "writeOnQtsThread", "readOnOurThread"},
        // Two bands of the band pool writing one value.
        Scene{"bands-racing", "writeFromABand", "gpu::BandPool::work"},
        // A child process started while another thread runs.
        Scene{"race-after-starting-a-process", "raceAfterStartingAProcess()::<lambda()>",
              "#0 raceAfterStartingAProcess "},
        Scene{"locked-after-starting-a-process", "", ""},
        // A descriptor's end by a library the rules leave out is seen: its
        // number taken again on another thread is no race.
        Scene{"descriptor-ended-by-a-library-left-out", "", ""}),
    [](const testing::TestParamInfo<Scene>& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            if (*c != '-') name += *c;
        return name;
    });

} // namespace
