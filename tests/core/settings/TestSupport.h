#pragma once
// Helpers shared by the core tests: a throw-away user-defaults folder and a
// threaded scheduler installed for one test.

#include "platform/dispatch/Scheduler.h"

#include <filesystem>
#include <memory>

/// A fresh, empty config folder for the user defaults, removed afterwards.
class TempConfigDir {
public:
    TempConfigDir();
    ~TempConfigDir();
    TempConfigDir(const TempConfigDir&) = delete;
    TempConfigDir& operator=(const TempConfigDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// Points the user defaults at this folder again, dropping what they
    /// hold in memory so that the next read comes from the files.
    void reopen() const;

private:
    std::filesystem::path path_;
};

/// Real worker threads for the lifetime of the object.
class ScopedThreadedScheduler {
public:
    explicit ScopedThreadedScheduler(unsigned workers = 8);
    ~ScopedThreadedScheduler();
    ScopedThreadedScheduler(const ScopedThreadedScheduler&) = delete;
    ScopedThreadedScheduler& operator=(const ScopedThreadedScheduler&) = delete;

private:
    std::shared_ptr<dispatch::Scheduler> previous_;
};
