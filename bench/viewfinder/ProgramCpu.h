#pragma once
// The running program's CPU by thread name, for the viewfinder benchmarks
// that start the program: offscreen, with a private home, left on its
// camera screen (no photo taken).

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace programcpu {

/// CPU seconds of each thread of `pid` by thread name (pool threads, whose
/// names carry numbers, counted under one name).
inline std::map<std::string, double> threadTimes(pid_t pid) {
    std::map<std::string, double> times;
    const double tick = double(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "stat");
        std::string line;
        std::getline(in, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string name = line.substr(open + 1, close - open - 1);
        while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-'))
            name.pop_back();
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field)
            fields.push_back(field);
        if (fields.size() < 13) continue;
        times[name] += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
    }
    return times;
}

inline double total(const std::map<std::string, double>& times) {
    double sum = 0;
    for (const auto& [name, t] : times)
        sum += t;
    return sum;
}

/// The program started offscreen with a private home (under a temporary
/// folder of its own), its output thrown away; stop() ends it and removes
/// the folder.
struct RunningProgram {
    pid_t pid = -1;
    std::string base;

    explicit RunningProgram(const char* program) {
        base = (std::filesystem::temp_directory_path() / "vantorelle-cpu-XXXXXX").string();
        if (!mkdtemp(base.data())) {
            base.clear();
            return;
        }
        for (const char* d : {"home", "runtime", "config", "library"})
            std::filesystem::create_directories(base + "/" + d);
        std::filesystem::permissions(base + "/runtime", std::filesystem::perms::owner_all);
        const std::vector<std::string> env{
            "QT_QPA_PLATFORM=offscreen", "HOME=" + base + "/home", "XDG_RUNTIME_DIR=" + base + "/runtime",
            "XDG_CONFIG_HOME=" + base + "/config", "VANTORELLE_PHOTO_LIBRARY=" + base + "/library"};
        pid = ::fork();
        if (pid == 0) {
            for (auto& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~RunningProgram() { stop(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        if (!base.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(base, ec);
            base.clear();
        }
    }
};

/// Cores (CPU seconds per second of wall time) by thread name between two
/// readings of threadTimes `wall` seconds apart.
inline std::map<std::string, double> coresBetween(const std::map<std::string, double>& before,
                                                  const std::map<std::string, double>& after, double wall) {
    std::map<std::string, double> cores;
    for (const auto& [name, t] : after) {
        const auto b = before.find(name);
        const double d = t - (b == before.end() ? 0.0 : b->second);
        if (d > 0) cores[name] = d / wall;
    }
    return cores;
}

/// `program`'s cores over `seconds` after `settle` seconds, by thread name.
inline std::map<std::string, double> programCores(const char* program, double settle, double seconds) {
    RunningProgram running(program);
    if (running.pid <= 0) return {};
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const auto before = threadTimes(running.pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = threadTimes(running.pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return coresBetween(before, after, wall);
}

} // namespace programcpu
