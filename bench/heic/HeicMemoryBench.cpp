// Resident memory across 50 HEIC photos of one 48 MP picture: after each
// photo, the program's resident memory and that of any helper it has
// running, for our writer (which codes in helper processes), for bare
// libheif in the program, and for one helper kept for every photo (what
// ending helpers saves). Each road runs in a process of its own. Goals:
// after the first three photos, growth <= 0.1 MB a photo; our writer's
// time within 1.05 x bare libheif's (wall time, and processor time of the
// program and its helpers, which a loaded machine disturbs less).

#include "bench/BareLibheif.h"
#include "bench/Timing.h"
#include "platform/image/Bitmap.h"
#include "platform/image/HeicEncoderSettings.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/internal/FileWriters.h"
#include "platform/image/internal/HeicEncoderHelper.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace image;
namespace fs = std::filesystem;

constexpr int kW = 8064, kH = 6048;
constexpr int kPhotos = 50;
constexpr double kQuality = 0.9;
constexpr int kQualityPercent = 90;

// Smooth light, detail at several scales and grain: something that codes like a photo.
const cv::Mat& picture() {
    static const cv::Mat m = [] {
        cv::RNG rng(48);
        cv::Mat acc(kH, kW, CV_32FC3, cv::Scalar(120, 140, 160));
        for (int octave = 0; octave < 6; ++octave) {
            const int cells = 4 << octave;
            cv::Mat grid(cells * kH / kW + 2, cells, CV_32FC3);
            rng.fill(grid, cv::RNG::NORMAL, 0, 60.0 / std::pow(2.0, octave * 0.8));
            cv::Mat up;
            cv::resize(grid, up, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
            acc += up;
        }
        cv::Mat grain(kH, kW, CV_32FC3);
        rng.fill(grain, cv::RNG::NORMAL, 0, 1.5);
        acc += grain;
        cv::Mat out, bgra;
        acc.convertTo(out, CV_8UC3);
        cv::cvtColor(out, bgra, cv::COLOR_BGR2BGRA);
        return bgra;
    }();
    return m;
}

double residentMB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// This process and every child it has running (each thread lists the children it started).
double residentWithHelpersMB() {
    double mb = residentMB(::getpid());
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;)
            mb += residentMB(child);
    }
    return mb;
}

// Over the picture's own pixels, so that every road holds one copy of them.
const Bitmap& bitmap() {
    static const Bitmap b = *Bitmap::adopting(
        PixelView{kW, kH, picture().step[0], picture().data, PixelFormat::bgra8},
        std::shared_ptr<const void>(&picture(), [](const void*) {}), BitmapLayout::bgrx8, ColorSpace::sRGB());
    return b;
}

std::size_t ourWriter() {
    auto dst = ImageDestination::createWithData(kUTTypeHEIC, 1);
    dst->addImage(bitmap(), foundation::Dictionary{{kCGImageDestinationLossyCompressionQuality, kQuality},
                                                   {kCGImagePropertyOrientation, 1}});
    std::string error;
    if (!dst->finalize(&error)) {
        std::fprintf(stderr, "HEIC writer: %s\n", error.c_str());
        std::exit(2);
    }
    return dst->data().size();
}

// The same picture through one helper that is never ended.
std::size_t keptHelper() {
    static internal::HeicEncoderService service(
        {internal::heicEncoderHelperPath(fs::canonical("/proc/self/exe").parent_path())->string()},
        {1 << 30, 0});
    const HeicEncoderSettings& s = HeicEncoderSettings::chosen();
    internal::HeicJobShape shape;
    shape.width = kW;
    shape.height = kH;
    shape.quality = kQualityPercent;
    shape.preset = s.preset;
    shape.tune = s.tune;
    internal::HeicJobBlock job(shape);
    const internal::HeicJobParts& parts = job.parts();
    internal::bgrxToYCbCr420(bitmap().view(), parts.plane[0], int(parts.stride[0]), parts.plane[1],
                             int(parts.stride[1]), parts.plane[2], int(parts.stride[2]));
    std::string error;
    auto file = service.encode(job, &error);
    return file ? file->size() : 0;
}

// Seconds of processor time of this process and of the children it has waited for.
double processorSeconds() {
    auto seconds = [](int who) {
        rusage u{};
        ::getrusage(who, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    return seconds(RUSAGE_SELF) + seconds(RUSAGE_CHILDREN);
}

// Our writer and bare libheif in turns, so that both see the same load:
// the medians of their wall and processor times a photo.
int timeInTurns() {
    picture();
    bitmap();
    constexpr int kTurns = 5;
    std::vector<double> wall[2], cpu[2];
    for (int i = 0; i < kTurns; ++i)
        for (int road = 0; road < 2; ++road) {
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = processorSeconds();
            const std::size_t size =
                road == 0
                    ? benchheif::encode(picture(), kQualityPercent, &HeicEncoderSettings::chosen()).size()
                    : ourWriter();
            if (size == 0) return 2;
            cpu[road].push_back(processorSeconds() - c0);
            wall[road].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    const double w0 = benchtiming::median(wall[0]), w1 = benchtiming::median(wall[1]);
    const double c0 = benchtiming::median(cpu[0]), c1 = benchtiming::median(cpu[1]);
    std::printf(
        "in turns (median of %d): libheif %.2f s (processor %.2f s), ours %.2f s (processor %.2f s)\n",
        kTurns, w0, c0, w1, c1);
    std::printf("ours / libheif: %.3f x the time, %.3f x the processor time (goal <= 1.05)\n", w1 / w0,
                c1 / c0);
    return 0;
}

int runRoad(const std::string& road) {
    picture();
    if (road != "libheif") bitmap();
    // A kept helper's growth shows in a few photos.
    const int photos = road == "kept" ? 12 : kPhotos;
    std::vector<double> mb;
    double wall = 0;
    const double cpu0 = processorSeconds();
    for (int i = 0; i < photos; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::size_t size =
            road == "libheif"
                ? benchheif::encode(picture(), kQualityPercent, &HeicEncoderSettings::chosen()).size()
            : road == "kept" ? keptHelper()
                             : ourWriter();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (size == 0) return 2;
        mb.push_back(residentWithHelpersMB());
    }
    const double cpu = processorSeconds() - cpu0;
    std::printf("%-8s", road.c_str());
    for (int i : {0, 1, 2, 9, 19, 29, 39, 49})
        i < photos ? std::printf(" %7.1f", mb[i]) : std::printf("       -");
    std::printf("   %6.3f   %5.2f  %6.2f\n", (mb[photos - 1] - mb[2]) / (photos - 3), wall / photos,
                cpu / photos);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--road") == 0)
        return std::strcmp(argv[2], "turns") == 0 ? timeInTurns() : runRoad(argv[2]);
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::printf("%d HEIC photos of one %d x %d picture (12 for the kept helper); resident memory (program + "
                "helpers) in MB after photo\n",
                kPhotos, kW, kH);
    std::printf("road           1       2       3      10      20      30      40      50   MB/photo  "
                "s/photo  cpu s/photo\n");
    std::fflush(stdout);
    int status = 0;
    for (const char* road : {"libheif", "ours", "kept", "turns"}) {
        FILE* child = ::popen((self + " --road " + road).c_str(), "r");
        char line[512];
        while (child && std::fgets(line, sizeof line, child)) {
            std::fputs(line, stdout);
            std::fflush(stdout);
        }
        if (!child || ::pclose(child) != 0) status = 1;
    }
    std::printf("goal: after the first three, <= 0.1 MB a photo\n");
    return status;
}
