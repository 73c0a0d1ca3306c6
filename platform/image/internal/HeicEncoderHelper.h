#pragma once
// HEVC coding in helper processes. x265 keeps part of every encoder it opens
// until its process ends (about 0.6 MB a 12-megapixel picture), so the
// program hands each picture to a helper, vantorelle-heic-encoder, and ends
// the helper before what it keeps adds up. A job lives in a memory file the
// helper maps, so its planes are written once; the coded file comes back the
// same way over a socket. A helper has a time for each picture, generous and
// growing with its pixels; one that overruns it (hung, stopped) is killed. A
// helper that cannot be started, dies, overruns, answers with what is not
// a HEIF file or says it could not code the picture is replaced once; then
// the picture is coded in this process.
// Each of these is one line on stderr. Every helper is waited for when it
// ends, so none is left a zombie or a stopped orphan, and `endHelpers` ends
// the busy ones too. A helper's own faults (a non-zero exit, a signal this
// service did not send, a bad answer) are counted apart from the kills, so
// the tests can fail on them. Callable from any thread; each call blocks
// until its picture is coded.

#include "platform/image/internal/HeicEncodeJob.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace image::internal {

/// The memory one job lives in: a memory file shared with the helper, or
/// plain memory where none can be made.
class HeicJobBlock {
public:
    explicit HeicJobBlock(const HeicJobShape& shape);
    ~HeicJobBlock();
    HeicJobBlock(const HeicJobBlock&) = delete;
    HeicJobBlock& operator=(const HeicJobBlock&) = delete;

    bool valid() const { return data_ != nullptr; }
    const HeicJobParts& parts() const { return parts_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    int fd() const { return fd_; } ///< -1 for plain memory
    std::size_t pixels() const { return pixels_; }

private:
    int fd_ = -1;
    std::size_t pixels_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> heap_;
    HeicJobParts parts_;
};

/// The helper beside the program once installed (<prefix>/libexec/vantorelle/),
/// else the one in the build tree; nothing when neither is there.
std::optional<std::filesystem::path> heicEncoderHelperPath(const std::filesystem::path& executableDirectory);

class HeicEncoderService {
public:
    /// When a helper is ended: after `maxJobs` pictures, or once its resident
    /// memory after a picture passes `maxResidentMB`. `timeScale` multiplies
    /// every time limit (tests shorten them).
    struct Policy {
        int maxJobs = 1;
        double maxResidentMB = 0;
        double timeScale = 1;
    };
    /// `command`: the helper and its arguments; empty to code in this process.
    HeicEncoderService(std::vector<std::string> command, Policy policy);
    ~HeicEncoderService();
    HeicEncoderService(const HeicEncoderService&) = delete;
    HeicEncoderService& operator=(const HeicEncoderService&) = delete;

    /// The one every HEIC file is written through: the helper found beside the program.
    static HeicEncoderService& shared();

    std::optional<std::vector<std::uint8_t>> encode(const HeicJobBlock& job, std::string* error);

    /// Ends every helper and waits for each: an idle one is let go, a busy
    /// one is killed, and its picture is coded in this process (the photo
    /// can still be saved if the program lives to file it). No helper is
    /// started after it: the program's quit calls it, so none outlives the
    /// program.
    void endHelpers();

    /// How long a helper may take over a picture of `pixels` before it is killed.
    std::chrono::milliseconds timeLimit(std::size_t pixels) const;

    /// Helpers waiting for a picture.
    std::vector<pid_t> idleHelpers() const;
    /// Helpers that failed by their own fault: ended with a non-zero exit
    /// or by a signal this service did not send, or answered with what is
    /// not a coded picture.
    int helperFaults() const;
    /// Helpers this service killed: past their time limit, or busy at `endHelpers`.
    int helperKills() const;
    /// Pictures a helper coded.
    int helperEncodes() const;
    /// Pictures coded in this process, since no helper could code them.
    int inProcessEncodes() const;

private:
    struct Helper;
    enum class Ending {
        done, ///< its socket closed: it leaves by itself (killed if it lingers)
        kill, ///< killed now
    };
    struct Ended {
        std::string said;       ///< its wait status in words
        bool byService = false; ///< killed by this service
        bool fault = false;     ///< its own fault, said on stderr
    };
    std::unique_ptr<Helper> acquire(std::string* why);
    void release(std::unique_ptr<Helper> helper);
    /// Ends a helper and waits for it; `when` goes in what stderr says.
    Ended end(std::unique_ptr<Helper> helper, Ending how, const char* when);
    /// Kills the helper unless it has ended already; under `mutex_`.
    void killIfRunning(Helper& helper);
    void countFault();

    const std::vector<std::string> command_;
    const Policy policy_;
    mutable std::mutex mutex_;
    std::condition_variable reaped_;
    std::vector<std::unique_ptr<Helper>> idle_;
    std::vector<Helper*> busy_; ///< started or taken for a picture, not yet waited for or idle
    bool ending_ = false;
    int faults_ = 0;
    int kills_ = 0;
    int inProcess_ = 0;
    int inHelpers_ = 0;
};

} // namespace image::internal
