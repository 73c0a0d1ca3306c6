// An index on a filesystem whose shared-memory file SQLite cannot use (FUSE
// drivers that refuse ftruncate, network filesystems): the library opens it
// all the same, its reader reads while its writer saves, and a writer killed
// in the middle of its saves loses none of the photos it committed.
//
// The refusal comes from a file layer of this test's, made the default: it is
// SQLite's own with the mapping of the shared memory refused.

#include "PhotosTestSupport.h"

#include <sqlite3.h>
#include <unistd.h>

namespace photos::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* rootVariable = "VANTORELLE_PHOTOS_SHM_ROOT";
constexpr const char* codeVariable = "VANTORELLE_PHOTOS_SHM_CODE";
constexpr int photosBeforeTheKill = 3;

int refusalCode = SQLITE_IOERR_SHMMAP;
sqlite3_vfs* systemVfs = nullptr;
sqlite3_vfs refusingVfs;
sqlite3_io_methods refusingMethods;
const sqlite3_io_methods* copiedMethods = nullptr;

int refuseShmMap(sqlite3_file*, int, int, int, void volatile** mapped) {
    *mapped = nullptr;
    return refusalCode;
}

// The system layer's file, with its methods but the mapping of the shared memory.
int refusingOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    int rc = systemVfs->xOpen(systemVfs, name, file, flags, outFlags);
    if (rc != SQLITE_OK || !file->pMethods || file->pMethods->iVersion < 2) return rc;
    if (copiedMethods != file->pMethods) {
        refusingMethods = *file->pMethods;
        refusingMethods.xShmMap = refuseShmMap;
        copiedMethods = file->pMethods;
    }
    if (file->pMethods == copiedMethods) file->pMethods = &refusingMethods;
    return rc;
}

/// While it lives, SQLite's default file layer refuses the shared memory
/// with the code given.
class SharedMemoryRefused {
public:
    explicit SharedMemoryRefused(int code) {
        refusalCode = code;
        systemVfs = sqlite3_vfs_find("unix");
        refusingVfs = *systemVfs;
        refusingVfs.zName = "vantorelle-test-no-shm";
        refusingVfs.xOpen = refusingOpen;
        refusingVfs.pNext = nullptr;
        sqlite3_vfs_register(&refusingVfs, 1);
    }
    ~SharedMemoryRefused() {
        sqlite3_vfs_unregister(&refusingVfs);
        sqlite3_vfs_register(systemVfs, 1);
    }
    SharedMemoryRefused(const SharedMemoryRefused&) = delete;
    SharedMemoryRefused& operator=(const SharedMemoryRefused&) = delete;
};

// ---- the writer that is killed ----

TEST(SharedMemoryWriter, Run) {
    const char* root = std::getenv(rootVariable);
    if (!root) GTEST_SKIP() << "runs only as the shared-memory tests' writer process";
    SharedMemoryRefused refused(std::atoi(std::getenv(codeVariable)));
    dispatch::ScopedManualScheduler scheduler;
    auto prompt = std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::authorized, true);
    int saves = 0;
    PhotoLibrary::Options options;
    options.rootPath = root;
    options.prompt = prompt;
    options.stepHook = [&](ChangeStep step) {
        if (step != ChangeStep::committed || saves != photosBeforeTheKill) return;
        reportToParent("k"); // this one is committed; its files are not moved yet
        for (;;)
            ::pause(); // until killed
    };
    auto library = PhotoLibrary::open(options);
    ASSERT_TRUE(library);
    for (;; ++saves) {
        auto error = library->performChangesAndWait([&](ChangeRequests& changes) {
            auto& request = changes.creationRequestForAsset();
            request.addResource(AssetResourceType::photo, makeJpeg(16 + saves, 8, std::nullopt, saves));
            request.setCreationDate(dateAt(saves));
        });
        reportToParent(error ? "f" : "s");
        if (error) return;
    }
}

// ---- the tests ----

class IndexWithoutSharedMemory : public LibraryTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        refused_ = std::make_unique<SharedMemoryRefused>(GetParam());
        LibraryTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
    }
    void TearDown() override {
        LibraryTest::TearDown();
        refused_.reset();
    }
    std::unique_ptr<SharedMemoryRefused> refused_;
};

TEST_P(IndexWithoutSharedMemory, OpensAndReadsWhileItSaves) {
    const std::string first = addPhoto(dateAt(1));
    // The reader reads in the middle of the next save, between its rows and
    // their commit: it sees the library as it was, then the saved photo.
    std::vector<std::vector<std::string>> seen;
    closeLibrary();
    PhotoLibrary::Options options;
    options.stepHook = [&](ChangeStep step) {
        if (step == ChangeStep::rowsWritten || step == ChangeStep::filesMoved)
            seen.push_back(identifiers(userLibrary()));
    };
    library_ = openLibrary(options);
    ASSERT_TRUE(library_);
    const std::string second = addPhoto(dateAt(2));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::vector<std::string>{first});
    EXPECT_EQ(seen[1], (std::vector<std::string>{first, second}));
    // The log's index is in the process's memory, not in a file beside the index.
    EXPECT_FALSE(fs::exists(root() / "library.sqlite-shm"));
    reopen();
    EXPECT_EQ(identifiers(userLibrary()), (std::vector<std::string>{first, second}));
}

TEST_P(IndexWithoutSharedMemory, AWriterKilledMidSavesLosesNoSavedPhoto) {
    closeLibrary(); // the writer needs the library's lock
    int saved = 0;
    {
        ChildProcess writer("SharedMemoryWriter.Run",
                            {std::string(rootVariable) + "=" + root().string(),
                             std::string(codeVariable) + "=" + std::to_string(GetParam())});
        for (;;) {
            auto said = writer.readByte();
            ASSERT_TRUE(said) << "the writer said nothing";
            ASSERT_NE(*said, 'f') << "a save failed in the writer";
            if (*said == 'k') break;
            ++saved;
        }
        EXPECT_TRUE(writer.kill());
    }
    ASSERT_EQ(saved, photosBeforeTheKill);
    library_ = openLibrary();
    ASSERT_TRUE(library_);
    // The photo committed when the writer was killed counts as saved.
    auto all = userLibrary();
    ASSERT_EQ(all.count(), static_cast<std::size_t>(saved + 1));
    for (int n = 0; n <= saved; ++n) {
        auto asset = all.objectAt(static_cast<std::size_t>(n)); // oldest first
        ASSERT_TRUE(asset);
        auto photo = asset->resource(AssetResourceType::photo);
        ASSERT_TRUE(photo);
        EXPECT_EQ(readFile(photo->filePath()), makeJpeg(16 + n, 8, std::nullopt, n)) << "photo " << n;
    }
    EXPECT_TRUE(filesBelow(root() / "staging").empty());
    // And it goes on saving.
    addPhoto(dateAt(100));
    EXPECT_EQ(userLibrary().count(), static_cast<std::size_t>(saved + 2));
}

INSTANTIATE_TEST_SUITE_P(Refusals, IndexWithoutSharedMemory,
                         ::testing::Values(SQLITE_IOERR_SHMOPEN, SQLITE_IOERR_SHMSIZE, SQLITE_IOERR_SHMMAP),
                         [](const auto& info) {
                             switch (info.param) {
                             case SQLITE_IOERR_SHMOPEN:
                                 return std::string("open");
                             case SQLITE_IOERR_SHMSIZE:
                                 return std::string("size");
                             default:
                                 return std::string("map");
                             }
                         });

} // namespace
} // namespace photos::test
