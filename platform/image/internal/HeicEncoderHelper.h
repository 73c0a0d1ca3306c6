#pragma once
// HEVC coding in helper processes. x265 keeps part of every encoder it opens
// until its process ends (about 0.6 MB a 12-megapixel picture), so the
// program hands each picture to a helper, vantorelle-heic-encoder, and ends
// the helper before what it keeps adds up. A job lives in a memory file the
// helper maps, so its planes are written once; the coded file comes back the
// same way over a socket. A helper that cannot be started or that dies is
// replaced once; then the picture is coded in this process, and stderr says
// so. Every helper is waited for when it ends, so none is left a zombie.
// Callable from any thread; each call blocks until its picture is coded.

#include "platform/image/internal/HeicEncodeJob.h"

#include <sys/types.h>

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

private:
    int fd_ = -1;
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
    /// memory after a picture passes `maxResidentMB`.
    struct Policy {
        int maxJobs = 1;
        double maxResidentMB = 0;
    };
    /// `command`: the helper and its arguments; empty to code in this process.
    HeicEncoderService(std::vector<std::string> command, Policy policy);
    ~HeicEncoderService();
    HeicEncoderService(const HeicEncoderService&) = delete;
    HeicEncoderService& operator=(const HeicEncoderService&) = delete;

    /// The one every HEIC file is written through: the helper found beside the program.
    static HeicEncoderService& shared();

    std::optional<std::vector<std::uint8_t>> encode(const HeicJobBlock& job, std::string* error);

    /// Ends every helper still running and waits for each: the program's
    /// quit calls it, so no helper outlives the program.
    void endHelpers();

    /// Helpers waiting for a picture.
    std::vector<pid_t> idleHelpers() const;
    /// Helpers that ended other than by finishing cleanly after their last picture.
    int abnormalEnds() const;
    /// Pictures a helper coded.
    int helperEncodes() const;
    /// Pictures coded in this process, since no helper could code them.
    int inProcessEncodes() const;

private:
    struct Helper;
    std::unique_ptr<Helper> acquire(std::string* why);
    void release(std::unique_ptr<Helper> helper);
    /// Ends a helper and waits for it; its wait status.
    int end(std::unique_ptr<Helper> helper, bool died);

    const std::vector<std::string> command_;
    const Policy policy_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Helper>> idle_;
    int abnormalEnds_ = 0;
    int inProcess_ = 0;
    int inHelpers_ = 0;
};

} // namespace image::internal
