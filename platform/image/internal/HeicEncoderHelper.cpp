#include "platform/image/internal/HeicEncoderHelper.h"

#include "platform/image/internal/HeicEncoderProtocol.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

extern char** environ;

namespace fs = std::filesystem;

namespace image::internal {

HeicJobBlock::HeicJobBlock(const HeicJobShape& shape) {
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

} // namespace

struct HeicEncoderService::Helper {
    pid_t pid = -1;
    int socket = -1;
    int jobs = 0;
};

HeicEncoderService::HeicEncoderService(std::vector<std::string> command, Policy policy)
    : command_(std::move(command)), policy_(policy) {}

HeicEncoderService::~HeicEncoderService() { endHelpers(); }

HeicEncoderService& HeicEncoderService::shared() {
    // One service for the process: its helpers are a resource of the
    // process, like its threads. It ends with the process, after every
    // photo is written.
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

std::unique_ptr<HeicEncoderService::Helper> HeicEncoderService::acquire(std::string* why) {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto h = std::move(idle_.back());
            idle_.pop_back();
            return h;
        }
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    std::vector<char*> argv;
    for (const std::string& a : command_)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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
    return h;
}

void HeicEncoderService::release(std::unique_ptr<Helper> helper) {
    if (++helper->jobs >= policy_.maxJobs ||
        (policy_.maxResidentMB > 0 && residentMB(helper->pid) > policy_.maxResidentMB))
        return void(end(std::move(helper), false));
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(helper));
}

int HeicEncoderService::end(std::unique_ptr<Helper> helper, bool died) {
    // A helper that is done leaves on the socket's end of file; one that
    // failed is made sure of. Either way it is waited for.
    if (died) ::kill(helper->pid, SIGKILL);
    ::close(helper->socket);
    int status = 0;
    while (::waitpid(helper->pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!clean && !died)
        std::fprintf(stderr, "vantorelle: HEIC encoder helper %d ended with %s\n", int(helper->pid),
                     describe(status).c_str());
    if (!clean) {
        std::lock_guard lock(mutex_);
        ++abnormalEnds_;
    }
    return status;
}

std::optional<std::vector<std::uint8_t>> HeicEncoderService::encode(const HeicJobBlock& job,
                                                                    std::string* error) {
    if (!job.valid()) {
        if (error) *error = "HEIC picture of a size that cannot be coded";
        return std::nullopt;
    }
    std::string why = command_.empty() ? "no helper" : (job.fd() < 0 ? "no memory file for the picture" : "");
    for (int attempt = 0; attempt < 2 && !command_.empty() && job.fd() >= 0; ++attempt) {
        auto helper = acquire(&why);
        if (!helper) break;
        HeicRequest request;
        request.size = job.size();
        HeicReply reply;
        int file = -1;
        const bool answered = sendMessage(helper->socket, &request, sizeof request, job.fd()) &&
                              receiveMessage(helper->socket, &reply, sizeof reply, &file) == 1 &&
                              reply.magic == kHeicReplyMagic;
        if (!answered) {
            if (file >= 0) ::close(file);
            const pid_t pid = helper->pid;
            why = "helper " + std::to_string(pid) + " " + describe(end(std::move(helper), true));
            std::fprintf(stderr, "vantorelle: HEIC encoder %s during a picture\n", why.c_str());
            continue;
        }
        if (!reply.ok) {
            reply.error[sizeof reply.error - 1] = 0;
            release(std::move(helper));
            if (error) *error = reply.error;
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(reply.size);
        std::size_t got = 0;
        while (file >= 0 && got < bytes.size()) {
            const ssize_t n = ::pread(file, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (file >= 0) ::close(file);
        release(std::move(helper));
        if (got == bytes.size()) {
            std::lock_guard lock(mutex_);
            ++inHelpers_;
            return bytes;
        }
        why = "its coded file could not be read";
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
        idle.swap(idle_);
    }
    for (auto& h : idle)
        end(std::move(h), false);
}

std::vector<pid_t> HeicEncoderService::idleHelpers() const {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> pids;
    for (const auto& h : idle_)
        pids.push_back(h->pid);
    return pids;
}

int HeicEncoderService::abnormalEnds() const {
    std::lock_guard lock(mutex_);
    return abnormalEnds_;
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
