#pragma once
// How far a pass over the library's files has come (the index filled from
// them, or matched with them after an unclean shutdown), for a line every
// few seconds: the library does not open before the pass is over. Used on
// the one thread that makes the pass.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace photos::detail {

class RebuildProgress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration defaultInterval = std::chrono::seconds(3);

    /// `what` opens every line ("the index is being rebuilt"); `folders`:
    /// how many folders the pass goes through, each about as full as the
    /// next (the library spreads its files evenly).
    RebuildProgress(std::string what, std::size_t folders, Clock::time_point start,
                    Clock::duration interval = defaultInterval);

    /// One more folder done, with `files` files in it: the line to say now
    /// when one is due (never for the last folder, whose end the pass says
    /// itself).
    std::optional<std::string> folderDone(std::size_t files, Clock::time_point now);

    std::size_t files() const { return files_; }

private:
    std::string what_;
    std::size_t folders_;
    std::size_t foldersDone_ = 0;
    std::size_t files_ = 0;
    Clock::duration interval_;
    Clock::time_point lastSaid_;
};

} // namespace photos::detail
