// A disk that is full: a save that fails for want of room is not reported
// saved, leaves nothing that a later start takes for files to rebuild from,
// and the next save once there is room goes in.
//
// The disk is a small tmpfs mounted in a mount namespace of the test thread's
// own, so nothing of it outlives the test process; without the privileges
// for that the tests are skipped.

#include "PhotosTestSupport.h"

#include "platform/photos/AdjustmentData.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace photos::test {
namespace {

namespace fs = std::filesystem;

/// The test thread in a mount namespace of its own (once), where mounts
/// stay unseen by the rest of the machine.
bool ownMountNamespace() {
    static const bool done =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
}

/// A tmpfs of a few MiB on a folder, unmounted when it goes.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ownMountNamespace() && ::mount("vantorelle-full", at_.c_str(), "tmpfs",
                                                  MS_NOSUID | MS_NODEV, "size=8m,mode=0700") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

    /// Takes every free block with one file.
    void fill() {
        filler_ = at_ / "filler";
        const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    void makeRoom() { fs::remove(filler_); }

private:
    fs::path at_;
    fs::path filler_;
    bool mounted_ = false;
};

struct FullDiskCase {
    const char* name;
    std::function<void(AssetCreationRequest&)> add;
    std::size_t files; // that a save puts in resources/
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.name;
}

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {
protected:
    void SetUp() override {
        disk_ = std::make_unique<SmallDisk>(folder_.path() / "disk");
        if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a small disk here (needs the privileges to)";
    }
    void TearDown() override {
        scheduler_->runUntilIdle();
        library_.reset();
        disk_.reset();
    }

    std::shared_ptr<PhotoLibrary> open() {
        PhotoLibrary::Options options;
        options.rootPath = root();
        options.prompt = prompt_;
        PhotosError error;
        auto library = PhotoLibrary::open(options, &error);
        EXPECT_TRUE(library) << error.message;
        return library;
    }
    std::optional<PhotosError> save(const FullDiskCase& c) {
        std::optional<PhotosError> result;
        library_->performChanges([&](ChangeRequests& changes) { c.add(changes.creationRequestForAsset()); },
                                 [&](bool, const std::optional<PhotosError>& error) { result = error; });
        scheduler_->runUntilIdle();
        return result;
    }
    fs::path root() const { return folder_.path() / "disk" / "Vantorelle"; }

    dispatch::ScopedManualScheduler scheduler_;
    TemporaryFolder folder_;
    std::unique_ptr<SmallDisk> disk_;
    std::shared_ptr<SettablePhotoLibraryPrompt> prompt_ =
        std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::authorized, true);
    std::shared_ptr<PhotoLibrary> library_;
};

TEST_P(FullDisk, ASaveThatFindsNoRoomLeavesNoFolderAndTheNextOneGoesIn) {
    library_ = open();
    ASSERT_TRUE(library_);
    std::optional<AuthorizationStatus> status;
    library_->requestAuthorization([&](AuthorizationStatus s) { status = s; });
    scheduler_->runUntilIdle();
    ASSERT_EQ(status, AuthorizationStatus::authorized);

    disk_->fill();
    auto error = save(GetParam());
    ASSERT_TRUE(error) << "a save on a full disk was reported saved";
    EXPECT_EQ(error->code, PhotosError::Code::fileError);
    EXPECT_NE(error->message.find(std::strerror(ENOSPC)), std::string::npos) << error->message;
    EXPECT_TRUE(fs::is_empty(root() / "resources")) << "a failed save left a folder in resources/";
    EXPECT_TRUE(fs::is_empty(root() / "staging"));

    // The next start has nothing to rebuild from and says nothing of it.
    disk_->makeRoom();
    scheduler_->runUntilIdle();
    library_.reset();
    ::testing::internal::CaptureStderr();
    library_ = open();
    scheduler_->runUntilIdle();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(library_);
    EXPECT_EQ(said.find("rebuilt"), std::string::npos) << said;

    EXPECT_FALSE(save(GetParam()));
    EXPECT_EQ(filesBelow(root() / "resources").size(), GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(FullDiskCase{"aPhoto",
                                   [](AssetCreationRequest& r) {
                                       r.addResource(AssetResourceType::photo, makeJpeg(64, 48));
                                   },
                                   1},
                      FullDiskCase{"anEditedPhoto",
                                   [](AssetCreationRequest& r) {
                                       r.addResource(AssetResourceType::photo, makeJpeg(64, 48));
                                       r.addResource(AssetResourceType::fullSizePhoto, makeJpeg(32, 24));
                                       r.addResource(
                                           AssetResourceType::adjustmentData,
                                           AdjustmentData{"com.example.editor", "1.0", {1}}.encoded());
                                   },
                                   3}),
    [](const auto& info) { return std::string(info.param.name); });

// Empty folders in resources/, as failed saves of earlier versions left,
// are no files to rebuild an empty index from at every start.
TEST_F(LibraryTest, EmptyFoldersInResourcesAreNoFilesToRebuildFrom) {
    closeLibrary();
    for (const char* bucket : {"3F", "A0", "C7"})
        fs::create_directories(root() / "resources" / bucket);
    ::testing::internal::CaptureStderr();
    library_ = openLibrary();
    drain();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(library_);
    EXPECT_EQ(said.find("rebuilt"), std::string::npos) << said;
}

} // namespace
} // namespace photos::test
