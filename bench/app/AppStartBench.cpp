// How soon the camera screen shows a frame: `vantorelle
// --quit-after-first-frame` on the offscreen platform, from the fork to its
// "first frame" line, beside this program started as a bare Qt window of the
// profile's screen size, from the fork to its first paint. Median of 10 each,
// alternating. Goal: at most 1.5 x the bare window + 300 ms. The viewfinder is
// first painted when its fade starts, 0.3 s after the session reports it
// runs; that delay is printed and taken off, and the 0.25 s fade that follows
// is not waited for.

#include "platform/capture/DeviceRegistry.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 10;
constexpr double kShowDelayMs = 300;

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::black);
        if (!painted_) {
            painted_ = true;
            std::printf("painted\n");
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    }

private:
    bool painted_ = false;
};

int bareWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto profile = capture::DeviceRegistry::shared().profile();
    BareWindow window;
    window.setFixedSize(int(profile.screenSize.width), int(profile.screenSize.height));
    window.show();
    return app.exec();
}

/// Milliseconds from the fork to a stdout line starting with `prefix`; -1 if none.
double timeToLine(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const char* prefix) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        for (auto& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string buffer;
    double ms = -1;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        char chunk[256];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, std::size_t(n));
        if (buffer.find(std::string("\n") + prefix) != std::string::npos || buffer.rfind(prefix, 0) == 0) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) return bareWindow(argc, argv);

    std::string base = (std::filesystem::temp_directory_path() / "vantorelle-bench-XXXXXX").string();
    if (!mkdtemp(base.data())) return 1;
    for (const char* d : {"runtime", "config", "library"})
        std::filesystem::create_directories(base + "/" + d);
    std::filesystem::permissions(base + "/runtime", std::filesystem::perms::owner_all);
    const std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + base + "/runtime",
                                       "XDG_CONFIG_HOME=" + base + "/config",
                                       "VANTORELLE_PHOTO_LIBRARY=" + base + "/library"};
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::vector<double> bare, program;
    for (int i = 0; i < kRuns; ++i) {
        bare.push_back(timeToLine({self, "--bare-window"}, env, "painted"));
        program.push_back(timeToLine({VANTORELLE_PROGRAM, "--quit-after-first-frame"}, env, "first frame:"));
    }
    std::filesystem::remove_all(base);
    const double b = median(bare), painted = median(program);
    const double p = painted - kShowDelayMs;
    const double goal = 1.5 * b + 300;
    std::printf("start to first frame, median of %d (offscreen):\n", kRuns);
    std::printf("  bare Qt window, first paint      %8.1f ms  (baseline)\n", b);
    std::printf("  vantorelle, first frame painted  %8.1f ms  (with the 0.3 s show delay)\n", painted);
    std::printf("  vantorelle, counted              %8.1f ms  (%.2f x baseline)\n", p, b > 0 ? p / b : 0.0);
    std::printf("  goal: <= 1.5 x baseline + 300 ms = %.1f ms: %s\n", goal,
                painted >= 0 && p <= goal ? "met" : "MISSED");
    std::printf("  not counted: the 0.3 s show delay (taken off) and the 0.25 s fade (not waited for)\n");
    return 0;
}
