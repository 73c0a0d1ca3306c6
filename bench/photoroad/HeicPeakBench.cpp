// The peak memory of HEIC photos on the simulated camera, the program and the
// encoder helpers it runs counted together by PSS (a memory file both map
// counts once), read from /proc/<pid>/smaps_rollup 10 ms after the reading
// before (a reading of a 2 GB process takes tens of milliseconds); and each
// press's time from the press to its file in the library. Three coders, each
// burst in a process of its own:
//   program  the pictures coded in this process (a service without helper),
//            as before helpers coded them, with no release at the hand-off
//            or between renders;
//   helper0  in helpers, with neither release (as first built);
//   helper   in helpers, the photo road's free memory given back at the
//            hand-off and as the renders pause.
// Photos: 48 MP HEIC, 48 MP RAW + HEIC, 48 MP ProRAW + HEIC, and a portrait
// HEIC with its depth map and matte (the dual camera's 12 MP), each as one
// press and as a burst of 20. Single presses run in turns, coder after coder,
// so that each sees the same load, each turn starting with the next coder;
// their medians are compared.
// Goals: one 48 MP HEIC press <= 1,850 MB with helpers; RAW + HEIC, ProRAW +
// HEIC and the portrait no more than 1.05 x their figure in the program; the
// peak of every burst of 20 <= 2,000 MB with every file saved; the time from
// press to file with helpers within 1.05 x helper0's (wall time, and beside
// it the processor time of the program and its helpers, less the sampler's,
// which a loaded machine disturbs less).
//
// bench_heicpeak [turns] [--burst-only | --single-only] [photo ...]

#include "CameraRig.h"

#include "bench/Timing.h"
#include "imaging/PhotoMemory.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/image/HeicHandOff.h"
#include "platform/image/ImageSource.h"
#include "platform/image/internal/FileWriters.h"
#include "platform/image/internal/HeicEncoderHelper.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Photo {
    const char* name;
    const char* title;
    MediaType format;
    bool portrait;
    int files; ///< what one press puts in the library
};
const std::vector<Photo> kPhotos{{"heic", "48 MP HEIC", MediaType::heic, false, 1},
                                 {"raw", "48 MP RAW + HEIC", MediaType::dng_heic, false, 2},
                                 {"proraw", "48 MP ProRAW + HEIC", MediaType::ldng_heic, false, 2},
                                 {"portrait", "portrait HEIC, depth + matte", MediaType::heic, true, 1}};
const char* const kCoders[] = {"program", "helper0", "helper"};

const Photo* photoNamed(const std::string& name) {
    for (const Photo& p : kPhotos)
        if (name == p.name) return &p;
    return nullptr;
}

// Processor seconds of this process and of the children it has waited for
// (every helper is waited for once its picture is coded).
double processorSeconds() {
    auto seconds = [](int who) {
        rusage u{};
        ::getrusage(who, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    return seconds(RUSAGE_SELF) + seconds(RUSAGE_CHILDREN);
}

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The PSS of a process, and where its lowest mapping starts, read at once:
// the start tells one address space from another.
double pssMB(pid_t pid, std::string* start = nullptr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    if (!std::getline(in, line)) return 0;
    if (start) *start = line.substr(0, line.find('-'));
    for (; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4) / 1024.0;
    return 0;
}

// This process and the children it has running (each thread lists the ones
// it started); `ownMB`, this process's part.
double pssWithHelpersMB(int* helpers, double* ownMB = nullptr) {
    std::string ours, theirs;
    const double own = pssMB(::getpid(), &ours);
    double mb = own;
    int count = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) {
            // A helper being spawned shares this process's memory until it
            // runs its own program: that memory is counted once, as ours.
            const double helper = pssMB(child, &theirs);
            if (theirs.empty() || theirs == ours) continue;
            mb += helper;
            ++count;
        }
    }
    if (helpers) *helpers = count;
    if (ownMB) *ownMB = own;
    return mb;
}

// The HEIC files of the library and the auxiliary images of the first.
int auxiliariesOfFirstHeic(const fs::path& root, int* heics) {
    int aux = -1;
    *heics = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext != ".heic") continue;
        ++*heics;
        if (aux >= 0) continue;
        auto source = image::ImageSource::createWithFile(entry.path().string());
        aux = 0;
        if (!source) continue;
        for (auto type : {image::AuxiliaryDataType::disparity, image::AuxiliaryDataType::depth,
                          image::AuxiliaryDataType::portraitEffectsMatte})
            if (source->auxiliaryDataInfoAtIndex(0, type)) ++aux;
    }
    return aux;
}

// The road's own release at the hand-off and between renders, timed: with
// VANTORELLE_BENCH_TRACE, stderr says how long each took.
void timedRelease(std::size_t wanted) {
    const auto t0 = Clock::now();
    PhotoMemory::releaseWhileWaiting(wanted);
    if (std::getenv("VANTORELLE_BENCH_TRACE"))
        std::fprintf(stderr, "# hand-off release %.1f ms\n",
                     std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
}

int runOne(const Photo& photo, const std::string& coder, int presses) {
    // The program's coder codes in this process, as it did before helpers.
    static image::internal::HeicEncoderService inProcess({}, {1, 0});
    if (coder == "program") image::internal::setHeicFileEncoderService(&inProcess);
    image::setHeicHandOffHook(coder == "helper" ? &timedRelease : nullptr);
    capture::PhotoOutput::setRendersPausedHook(
        coder == "helper" ? +[] { timedRelease(std::numeric_limits<std::size_t>::max()); } : nullptr);

    benchrig::BenchLibrary library;
    benchrig::SimulatedCamera camera(library, photo.format);
    if (photo.portrait) camera.controller->switchLens(capture::DeviceType::builtInDualCamera, true);
    // The viewfinder warms up: its pools fill and its first frames are metered.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double before = pssWithHelpersMB(nullptr);

    std::atomic<bool> sampling{true};
    std::atomic<double> peak{before};
    std::atomic<int> mostHelpers{0};
    std::atomic<double> ownAtPeak{before};
    // VANTORELLE_BENCH_TRACE=1 prints every sample to stderr: seconds since
    // the first press, the program's PSS, its helpers', their count.
    const bool trace = std::getenv("VANTORELLE_BENCH_TRACE") != nullptr;
    // The sampler's own reading is left out of the processor time.
    std::atomic<double> samplerSeconds{0};
    const auto t0 = Clock::now();
    const double cpu0 = processorSeconds(), sampler0 = samplerSeconds.load();
    std::thread sampler([&] {
        while (sampling.load()) {
            samplerSeconds.store(threadSeconds());
            int helpers = 0;
            double own = 0;
            const double now = pssWithHelpersMB(&helpers, &own);
            if (now > peak.load()) {
                peak.store(now);
                ownAtPeak.store(own);
            }
            if (helpers > mostHelpers.load()) mostHelpers.store(helpers);
            if (trace)
                std::fprintf(stderr, "%.3f %.0f %.0f %d\n",
                             std::chrono::duration<double>(Clock::now() - t0).count(), own, now - own, helpers);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int i = 0; i < presses; ++i)
        camera.press();
    // The press to its files: until the library holds them all.
    const std::size_t expected = std::size_t(presses) * std::size_t(photo.files);
    double toFile = -1, cpuToFile = -1;
    if (presses == 1) {
        while (library.photoCount() < expected && Clock::now() - t0 < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        toFile = std::chrono::duration<double>(Clock::now() - t0).count();
        cpuToFile = processorSeconds() - cpu0 - (samplerSeconds.load() - sampler0);
    }
    camera.waitForCaptures();
    const double burstSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    sampling.store(false);
    sampler.join();

    const std::size_t saved = library.photoCount();
    int heics = 0;
    const int aux = auxiliariesOfFirstHeic(library.root, &heics);
    // One machine-readable line for the parent.
    std::printf("result %s %s %d %.1f %.1f %.4f %.2f %zu %d %d %d %.1f %.3f\n", photo.name, coder.c_str(),
                presses, before, peak.load(), toFile, burstSeconds, saved, heics, aux, mostHelpers.load(),
                ownAtPeak.load(), cpuToFile);
    std::fflush(stdout);
    return saved == expected ? 0 : 2;
}

struct Result {
    double before = 0, peak = 0, ownAtPeak = 0, toFile = 0, cpuToFile = 0, seconds = 0;
    int saved = 0, heics = 0, aux = 0, helpers = 0, presses = 0;
    bool ok = false;
};

Result runChild(const char* self, const Photo& photo, const char* coder, int presses) {
    int out[2];
    Result r;
    if (::pipe(out) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/proc/self/exe", self, "--run", photo.name, coder, std::to_string(presses).c_str(),
                static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto at = text.find("result ");
    if (at == std::string::npos) return r;
    char name[32], coderName[32];
    if (std::sscanf(text.c_str() + at, "result %31s %31s %d %lf %lf %lf %lf %d %d %d %d %lf %lf", name,
                    coderName, &r.presses, &r.before, &r.peak, &r.toFile, &r.seconds, &r.saved, &r.heics,
                    &r.aux, &r.helpers, &r.ownAtPeak, &r.cpuToFile) == 13)
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

void printRow(const Photo& photo, const char* coder, const Result& r) {
    std::printf("%-29s %-8s %3d  %7.0f %8.0f %9.0f   %6.2f s %7.2f s  %6.1f s   %2d/%-2d  %d HEIC, %d aux, "
                "%d helpers  (load %.1f)\n",
                photo.title, coder, r.presses, r.before, r.peak, r.ownAtPeak, r.toFile, r.cpuToFile, r.seconds,
                r.saved, r.presses * photo.files, r.heics, r.aux, r.helpers, loadAverage());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
        const Photo* photo = photoNamed(argv[2]);
        return photo ? runOne(*photo, argv[3], std::atoi(argv[4])) : 64;
    }
    int turns = 3;
    bool singles = true, bursts = true;
    std::vector<const Photo*> photos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--burst-only") == 0)
            singles = false;
        else if (std::strcmp(argv[i], "--single-only") == 0)
            bursts = false;
        else if (const Photo* p = photoNamed(argv[i]))
            photos.push_back(p);
        else if (std::atoi(argv[i]) > 0)
            turns = std::atoi(argv[i]);
        else
            return std::fprintf(stderr, "usage: %s [turns] [--burst-only|--single-only] [photo ...]\n", argv[0]),
                   64;
    }
    if (photos.empty())
        for (const Photo& p : kPhotos)
            photos.push_back(&p);

    std::printf("HEIC photos on the simulated camera: the program and its helpers by PSS, MB\n");
    std::printf("%-29s %-8s %3s  %7s %8s %9s   %8s %9s  %8s   %5s\n", "photo", "coder", "N", "before", "peak",
                "(program)", "to file", "(cpu)", "all", "saved");
    std::fflush(stdout);
    int status = 0;
    std::map<std::string, std::map<std::string, std::vector<double>>> peaks, times, cpus;
    if (singles)
        for (const Photo* photo : photos)
            for (int turn = 0; turn < turns; ++turn)
                for (std::size_t i = 0; i < std::size(kCoders); ++i) {
                    // Each turn starts with the next coder, so that none
                    // always runs just after the same other: a process that
                    // has just let go of gigabytes leaves the next one slower
                    // for some seconds on a virtual machine.
                    const char* coder = kCoders[(turn + i) % std::size(kCoders)];
                    const Result r = runChild(argv[0], *photo, coder, 1);
                    if (!r.ok) status = 1;
                    printRow(*photo, coder, r);
                    peaks[photo->name][coder].push_back(r.peak);
                    times[photo->name][coder].push_back(r.toFile);
                    cpus[photo->name][coder].push_back(r.cpuToFile);
                }
    std::map<std::string, std::map<std::string, double>> burstPeaks;
    if (bursts)
        for (const Photo* photo : photos)
            for (const char* coder : kCoders) {
                const Result r = runChild(argv[0], *photo, coder, 20);
                if (!r.ok || r.peak > 2000) status = 1;
                printRow(*photo, coder, r);
                burstPeaks[photo->name][coder] = r.peak;
            }

    if (singles) {
        std::printf("\none press, medians of %d turns:\n", turns);
        for (const Photo* photo : photos) {
            auto& p = peaks[photo->name];
            auto& t = times[photo->name];
            auto& c = cpus[photo->name];
            const double program = benchtiming::median(p["program"]), helper0 = benchtiming::median(p["helper0"]),
                         helper = benchtiming::median(p["helper"]);
            const double time0 = benchtiming::median(t["helper0"]), time = benchtiming::median(t["helper"]),
                         timeProgram = benchtiming::median(t["program"]);
            const double cpu0 = benchtiming::median(c["helper0"]), cpu = benchtiming::median(c["helper"]);
            std::printf("%-29s peak: program %5.0f, helper0 %5.0f, helper %5.0f MB; helper / program %.3f x\n"
                        "%-29s to file: program %.2f, helper0 %.2f, helper %.2f s; helper / helper0 %.3f x "
                        "(processor %.2f / %.2f s: %.3f x)\n",
                        photo->title, program, helper0, helper, helper / program, "", timeProgram, time0, time,
                        time / time0, cpu, cpu0, cpu / cpu0);
            const bool fits = photo->format == MediaType::heic && !photo->portrait ? helper <= 1850
                                                                                   : helper <= 1.05 * program;
            if (!fits || time > 1.05 * time0) status = 1;
        }
    }
    std::printf("goals: 48 MP HEIC press <= 1850 MB; the others <= 1.05 x program; bursts of 20 <= 2000 MB with "
                "every file saved; to file <= 1.05 x helper0\n");
    return status;
}
