#include "platform/image/internal/HeicEncoderHelper.h"

#include "platform/image/internal/HeicEncoderProtocol.h"

#include <libheif/heif.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace image::internal {

HeicJobBlock::HeicJobBlock(const HeicJobShape& shape)
    : pixels_(std::size_t(std::max(shape.width, 0)) * std::size_t(std::max(shape.height, 0))) {
    size_ = heicJobSize(shape);
    if (size_ == 0) return;
    fd_ = createMemoryFile("vantorelle-heic-job", size_);
    if (fd_ >= 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p != MAP_FAILED) {
            data_ = static_cast<std::uint8_t*>(p);
        } else {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (!data_) {
        heap_.resize(size_);
        data_ = heap_.data();
    }
    parts_ = layOutHeicJob(data_, shape);
}

HeicJobBlock::~HeicJobBlock() {
    if (fd_ >= 0) {
        ::munmap(data_, size_);
        ::close(fd_);
    }
}

std::optional<fs::path> heicEncoderHelperPath(const fs::path& executableDirectory) {
    std::error_code ec;
    if (!executableDirectory.empty()) {
        const fs::path installed = executableDirectory / VANTORELLE_HEIC_ENCODER_INSTALLED;
        if (::access(installed.c_str(), X_OK) == 0) return fs::weakly_canonical(installed, ec);
    }
    const fs::path built = VANTORELLE_HEIC_ENCODER_BUILT;
    if (::access(built.c_str(), X_OK) == 0) return built;
    return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
constexpr double kSanitizerSlowdown = 8;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kSanitizerSlowdown = 4;
#else
constexpr double kSanitizerSlowdown = 1;
#endif

double residentMB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

std::string seconds(std::chrono::milliseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", double(t.count()) / 1000);
    return text;
}

/// Whether `pid` has ended (it is not waited for yet); an error counts as ended.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    int r;
    do
        r = ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    return r < 0 || info.si_pid == pid;
}

/// Whether `pid` ends within `limit`; it is not waited for.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (hasEnded(pid)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

constexpr int kNoAnswer = -2;

/// The helper's reply: 1, 0 when it closed the socket, -1 on a fault,
/// kNoAnswer when none came within `limit`.
int receiveWithin(int socket, HeicReply* reply, int* file, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return kNoAnswer;
        pollfd p{socket, POLLIN, 0};
        const int n = ::poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
        if (n < 0 && errno != EINTR) return -1;
        if (n > 0) {
            errno = 0;
            const int got = receiveMessage(socket, reply, sizeof *reply, file);
            // A helper that left with the request unread resets the socket.
            return got < 0 && errno == ECONNRESET ? 0 : got;
        }
    }
}

/// The coded file a helper sent with its answer, read through a mapping of
/// its sealed memory file. Its size is checked before anything is
/// allocated: within what the file holds and what a picture of `most`
/// bytes' worth of job can take; and its bytes must be a HEIF file.
std::optional<std::vector<std::uint8_t>> readCodedFile(int file, std::uint64_t size, std::uint64_t most,
                                                       std::string* why) {
    const auto refuse = [why](std::string problem) {
        *why = std::move(problem);
        return std::nullopt;
    };
    if (file < 0) return refuse("its answer came without its file");
    if (size == 0) return refuse("its answer holds no bytes");
    if (size > most)
        return refuse("its answer claims " + std::to_string(size) +
                      " bytes, more than a picture of this size takes");
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || size > static_cast<std::uint64_t>(st.st_size))
        return refuse("its answer claims " + std::to_string(size) + " bytes, more than its file holds");
    // Sealed, the file cannot shrink under the mapping (which would fault)
    // nor change after it is checked.
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_WRITE;
    const int seals = ::fcntl(file, F_GET_SEALS);
    if (seals < 0 || (seals & kSeals) != kSeals) return refuse("its file is not sealed");
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED) return refuse(std::string("its file: ") + std::strerror(errno));
    const auto* bytes = static_cast<const std::uint8_t*>(mapped);
    std::optional<std::vector<std::uint8_t>> coded;
    if (heif_check_filetype(bytes, int(std::min<std::uint64_t>(size, 64))) == heif_filetype_yes_supported)
        coded.emplace(bytes, bytes + size);
    else
        *why = "its answer is not a HEIF file";
    ::munmap(mapped, size);
    return coded;
}

} // namespace

struct HeicEncoderService::Helper {
    pid_t pid = -1;
    int socket = -1;
    int jobs = 0;
    bool killed = false; ///< by this service; under `mutex_`
};

HeicEncoderService::HeicEncoderService(std::vector<std::string> command, Policy policy)
    : command_(std::move(command)), policy_(policy) {}

HeicEncoderService::~HeicEncoderService() {
    endHelpers();
}

HeicEncoderService& HeicEncoderService::shared() {
    // One service for the process: its helpers are a resource of the
    // process, like its threads. The quit ends them (endHelpers) after
    // every photo is written.
    static HeicEncoderService* service = [] {
        std::vector<std::string> command;
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (auto path = heicEncoderHelperPath(ec ? fs::path() : exe.parent_path()))
            command.push_back(path->string());
        else
            std::fprintf(stderr, "vantorelle: no HEIC encoder helper found; HEIC pictures are coded in "
                                 "this process\n");
        // Ended after each photo's pictures: a fresh helper costs a few
        // milliseconds, one kept costs what x265 keeps (bench/heic).
        return new HeicEncoderService(std::move(command), Policy{1, 0});
    }();
    return *service;
}

std::chrono::milliseconds HeicEncoderService::timeLimit(std::size_t pixels) const {
    // "ultrafast" codes about twelve megapixels a second on a desktop: this
    // leaves a slow laptop under load twenty times that and more.
    const double s = (20 + 0.5 * double(pixels) / 1e6) * kSanitizerSlowdown * policy_.timeScale;
    return std::chrono::milliseconds(std::llround(s * 1000));
}

std::unique_ptr<HeicEncoderService::Helper> HeicEncoderService::acquire(std::string* why) {
    // Under the lock throughout, so that endHelpers finds every helper.
    std::lock_guard lock(mutex_);
    if (ending_) {
        *why = "the program is quitting";
        return nullptr;
    }
    if (!idle_.empty()) {
        auto h = std::move(idle_.back());
        idle_.pop_back();
        busy_.push_back(h.get());
        return h;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    // The program ignores SIGPIPE; the helper starts with it as a program should.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& a : command_)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        *why = command_[0] + ": " + std::strerror(spawned);
        return nullptr;
    }
    auto h = std::make_unique<Helper>();
    h->pid = pid;
    h->socket = pair[0];
    busy_.push_back(h.get());
    return h;
}

void HeicEncoderService::release(std::unique_ptr<Helper> helper) {
    if (++helper->jobs < policy_.maxJobs &&
        !(policy_.maxResidentMB > 0 && residentMB(helper->pid) > policy_.maxResidentMB)) {
        std::lock_guard lock(mutex_);
        if (!ending_) {
            busy_.erase(std::find(busy_.begin(), busy_.end(), helper.get()));
            idle_.push_back(std::move(helper));
            return;
        }
    }
    end(std::move(helper), Ending::done, "after its last picture");
}

void HeicEncoderService::killIfRunning(Helper& helper) {
    // Not once it has ended: its number may be another process's after it is waited for.
    if (!helper.killed && !hasEnded(helper.pid) && ::kill(helper.pid, SIGKILL) == 0) helper.killed = true;
}

void HeicEncoderService::countFault() {
    std::lock_guard lock(mutex_);
    ++faults_;
}

HeicEncoderService::Ended HeicEncoderService::end(std::unique_ptr<Helper> helper, Ending how,
                                                  const char* when) {
    // A helper that is done leaves on the socket's end of file; one that
    // failed or lingers is killed (before its socket closes, or it might
    // leave by itself first). Either way it is waited for.
    const auto leave =
        std::chrono::milliseconds(std::llround(10000 * kSanitizerSlowdown * policy_.timeScale));
    bool lingered = false;
    if (how == Ending::done) {
        ::close(helper->socket);
        if (!endsWithin(helper->pid, leave)) lingered = true;
    }
    if (how == Ending::kill || lingered) {
        std::lock_guard lock(mutex_);
        killIfRunning(*helper);
    }
    if (how == Ending::kill) ::close(helper->socket);
    // Ended but not yet waited for, so endHelpers cannot meet its number
    // once another process has it.
    siginfo_t info{};
    while (::waitid(P_PID, helper->pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    Ended ended;
    {
        std::lock_guard lock(mutex_);
        busy_.erase(std::remove(busy_.begin(), busy_.end(), helper.get()), busy_.end());
        ended.byService = helper->killed;
    }
    int status = 0;
    while (::waitpid(helper->pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended.said = describe(status);
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ended.byService = ended.byService && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (lingered && ended.byService)
        std::fprintf(stderr, "vantorelle: HEIC encoder helper %d killed: still running %s %s\n",
                     int(helper->pid), seconds(leave).c_str(), when);
    {
        std::lock_guard lock(mutex_);
        if (ended.byService)
            ++kills_;
        else if (!clean)
            ++faults_;
    }
    ended.fault = !clean && !ended.byService;
    if (ended.fault)
        std::fprintf(stderr, "vantorelle: HEIC encoder helper %d failed: %s %s\n", int(helper->pid),
                     ended.said.c_str(), when);
    reaped_.notify_all();
    return ended;
}

std::optional<std::vector<std::uint8_t>> HeicEncoderService::encode(const HeicJobBlock& job,
                                                                    std::string* error) {
    if (!job.valid()) {
        if (error) *error = "HEIC picture of a size that cannot be coded";
        return std::nullopt;
    }
    std::string why = command_.empty() ? "no helper" : (job.fd() < 0 ? "no memory file for the picture" : "");
    const auto limit = timeLimit(job.pixels());
    // A coded picture is a fraction of its planes; twice them, and room for
    // the metadata and the boxes, is more than any can take.
    const std::uint64_t most = 2 * std::uint64_t(job.size()) + (std::uint64_t(1) << 20);
    constexpr int kAttempts = 2;
    for (int attempt = 0; attempt < kAttempts && !command_.empty() && job.fd() >= 0; ++attempt) {
        auto helper = acquire(&why);
        if (!helper) break;
        try {
            const int pid = int(helper->pid);
            const char* next = attempt + 1 < kAttempts ? "; a new helper takes the picture" : "";
            HeicRequest request;
            request.size = job.size();
            HeicReply reply;
            int file = -1;
            const bool sent = sendMessage(helper->socket, &request, sizeof request, job.fd());
            const int got = sent ? receiveWithin(helper->socket, &reply, &file, limit) : 0;
            if (got == kNoAnswer) {
                std::fprintf(stderr, "vantorelle: HEIC encoder helper %d killed: no answer within %s%s\n",
                             pid, seconds(limit).c_str(), next);
                end(std::move(helper), Ending::kill, "during a picture");
                why = "no answer within " + seconds(limit);
                continue;
            }
            if (got == 0) {
                // It left, or was killed by endHelpers: what it ended with is said by end().
                const Ended ended = end(std::move(helper), Ending::done, "during a picture");
                bool quitting;
                {
                    std::lock_guard lock(mutex_);
                    quitting = ending_;
                }
                if (quitting) {
                    if (ended.byService)
                        std::fprintf(stderr,
                                     "vantorelle: HEIC encoder helper %d killed: the program is quitting\n",
                                     pid);
                    why = "the program is quitting";
                    break;
                }
                why = "helper " + std::to_string(pid) + " " + ended.said + " during a picture";
                continue;
            }
            if (got < 0 || reply.magic != kHeicReplyMagic) {
                if (file >= 0) ::close(file);
                countFault();
                std::fprintf(stderr, "vantorelle: HEIC encoder helper %d failed: its answer is malformed%s\n",
                             pid, next);
                end(std::move(helper), Ending::kill, "after a malformed answer");
                why = "helper " + std::to_string(pid) + ": a malformed answer";
                continue;
            }
            if (!reply.ok) {
                // What stopped it is of its own process (a memory file it
                // could not make or seal: the kernel refuses a seal while
                // its pages are briefly held elsewhere), so the picture is
                // coded again, as after any other failure, not lost.
                if (file >= 0) ::close(file);
                reply.error[sizeof reply.error - 1] = 0;
                std::fprintf(stderr, "vantorelle: HEIC encoder helper %d could not code the picture: %s%s\n",
                             pid, reply.error, next);
                end(std::move(helper), Ending::done, "after a picture it could not code");
                why = "helper " + std::to_string(pid) + ": " + reply.error;
                continue;
            }
            std::string problem;
            auto coded = readCodedFile(file, reply.size, most, &problem);
            if (file >= 0) ::close(file);
            if (!coded) {
                countFault();
                std::fprintf(stderr, "vantorelle: HEIC encoder helper %d failed: %s%s\n", pid,
                             problem.c_str(), next);
                end(std::move(helper), Ending::kill, "after a bad answer");
                why = "helper " + std::to_string(pid) + ": " + problem;
                continue;
            }
            release(std::move(helper));
            std::lock_guard lock(mutex_);
            ++inHelpers_;
            return coded;
        } catch (...) {
            // Out of memory, say: the helper is not left running, nor endHelpers waiting for it.
            if (helper) end(std::move(helper), Ending::kill, "during a picture");
            throw;
        }
    }
    if (!command_.empty())
        std::fprintf(stderr,
                     "vantorelle: HEIC encoder helper unavailable (%s); coding the picture in this "
                     "process\n",
                     why.c_str());
    {
        std::lock_guard lock(mutex_);
        ++inProcess_;
    }
    return encodeHeicJob(job.data(), job.size(), error);
}

void HeicEncoderService::endHelpers() {
    std::vector<std::unique_ptr<Helper>> idle;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        idle.swap(idle_);
        for (Helper* h : busy_)
            killIfRunning(*h);
    }
    for (auto& h : idle)
        end(std::move(h), Ending::done, "after its last picture");
    // The busy ones are waited for by the calls whose pictures they held.
    std::unique_lock lock(mutex_);
    reaped_.wait(lock, [this] { return busy_.empty(); });
}

std::vector<pid_t> HeicEncoderService::idleHelpers() const {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> pids;
    for (const auto& h : idle_)
        pids.push_back(h->pid);
    return pids;
}

int HeicEncoderService::helperFaults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

int HeicEncoderService::helperKills() const {
    std::lock_guard lock(mutex_);
    return kills_;
}

int HeicEncoderService::helperEncodes() const {
    std::lock_guard lock(mutex_);
    return inHelpers_;
}

int HeicEncoderService::inProcessEncodes() const {
    std::lock_guard lock(mutex_);
    return inProcess_;
}

} // namespace image::internal
