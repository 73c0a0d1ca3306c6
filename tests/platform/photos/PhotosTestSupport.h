#pragma once
// Helpers of the photo-library tests: a temporary library folder, a
// fixture with the manual scheduler and a settable prompt; the small image
// files made on the spot come from the image layer's tests.

#include "platform/dispatch/Scheduler.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"
#include "tests/platform/image/SampleFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace photos::test {

using Bytes = std::vector<std::uint8_t>;

/// A fresh folder, removed with everything in it at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using image::test::makeDng;
using image::test::makeHeic;
using image::test::makeJpeg;
using image::test::makeMp4;
using image::test::makePng;
using image::test::makeTiff;
Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
/// Every regular file below the folder, as paths relative to it.
std::set<std::string> filesBelow(const std::filesystem::path& folder);
/// Runs a command; its standard output, or nothing when it failed or is missing.
std::optional<std::string> runCommand(const std::string& command);
bool haveTool(const std::string& name);
/// A date a number of seconds after a fixed point, so orders are known.
Date dateAt(double seconds);

/// This test executable run again with one test selected and the variables
/// given ("NAME=value"); its output goes to /dev/null and it reports through
/// a pipe (childReportFd() in the child). Killed and reaped when it goes.
class ChildProcess {
public:
    ChildProcess(const std::string& testFilter, const std::vector<std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The next byte it wrote; nothing after the timeout or once it closed the pipe.
    std::optional<char> readByte(int timeoutMs = 30000);
    /// The next line it wrote, without its newline.
    std::optional<std::string> readLine(int timeoutMs = 30000);
    /// SIGKILL, then waits; true when the kill is what ended it.
    bool kill();
    /// Waits for its end; its wait status.
    int wait();

private:
    int pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    bool reaped_ = false;
    int status_ = 0;
};

/// In a child process: the pipe to the parent; -1 in a plain test run.
int childReportFd();
/// In a child process: writes the text to the parent (in one write).
void reportToParent(const std::string& text);

/// The manual scheduler, a library in a temporary folder and a prompt that
/// answers "authorized" and allows deletions.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Opens (again) the library at root().
    std::shared_ptr<PhotoLibrary> openLibrary(PhotoLibrary::Options options = {});
    void reopen();
    void closeLibrary();
    /// Asks for read-write access and runs the queues until answered.
    AuthorizationStatus grant(AccessLevel level = AccessLevel::readWrite);

    const std::filesystem::path& root() const { return folder_->path(); }
    std::size_t drain() { return scheduler_->runUntilIdle(); }

    /// Creates one photo asset (a JPEG unless bytes are given); its identifier.
    std::string addPhoto(std::optional<Date> date = std::nullopt, std::optional<Bytes> bytes = std::nullopt);
    std::string addVideo(std::optional<Date> date = std::nullopt);
    AssetPtr assetWithIdentifier(const std::string& identifier);
    FetchResult<Asset> userLibrary(const FetchOptions& options = {});
    std::vector<std::string> identifiers(const FetchResult<Asset>& result);

    dispatch::ScopedManualScheduler scheduler_;
    std::unique_ptr<TemporaryFolder> folder_;
    std::shared_ptr<SettablePhotoLibraryPrompt> prompt_;
    std::shared_ptr<PhotoLibrary> library_;
};

} // namespace photos::test
