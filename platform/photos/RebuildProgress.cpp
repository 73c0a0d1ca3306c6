/*
 * Counts the folders and files of a pass and paces its progress lines by the times the caller
 * hands in, reading no clock itself.
 */
#include "platform/photos/RebuildProgress.h"

#include <utility>

namespace photos::detail {

RebuildProgress::RebuildProgress(std::string what, std::size_t folders, Clock::time_point start,
                                 Clock::duration interval)
    : what_(std::move(what)), folders_(folders), interval_(interval), lastSaid_(start) {}

std::optional<std::string> RebuildProgress::folderDone(std::size_t files, Clock::time_point now) {
    ++foldersDone_;
    files_ += files;
    // Also guards the division below: with 0 folders, 1 >= 0 returns here.
    if (foldersDone_ >= folders_ || now - lastSaid_ < interval_) return std::nullopt;
    lastSaid_ = now;
    return what_ + ": " + std::to_string(files_) + " files so far, about " +
           std::to_string(foldersDone_ * 100 / folders_) + " % of the library";
}

} // namespace photos::detail
