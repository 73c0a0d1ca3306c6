// A library on a read-only disk (a card with its lock switch on, a disk
// mounted read-only, one remounted so after an error) is read as it was left
// and never changed: its photos are listed, every change is refused with the
// reason, and not a byte of it is written, nor a lock or a mark made.
//
// Tests run as root, where no mode makes a folder read-only: the disk's
// answer comes through the library's seam for it.

#include "PhotosTestSupport.h"

#include <algorithm>
#include <map>

namespace photos::test {
namespace {

namespace fs = std::filesystem;

// What a library's last run left beside its index.
enum class LeftBehind {
    nothing,            // closed clean: the log folded into the index
    logAndSharedMemory, // stopped while open: its log holds the last photos
    logWithoutSharedMemory,
};

std::map<std::string, Bytes> contents(const fs::path& folder) {
    std::map<std::string, Bytes> out;
    for (const auto& name : filesBelow(folder))
        out[name] = readFile(folder / name);
    return out;
}

class ReadOnlyLibrary : public LibraryTest, public ::testing::WithParamInterface<LeftBehind> {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
    }

    /// The library at root(), as its last run left it, copied to a folder
    /// of its own; the photos it holds, oldest first.
    std::vector<std::string> leaveLibrary(LeftBehind left, const fs::path& copy) {
        for (int n = 0; n < 3; ++n)
            addPhoto(dateAt(n));
        auto photos = identifiers(userLibrary());
        if (left == LeftBehind::nothing) closeLibrary();
        fs::copy(root(), copy, fs::copy_options::recursive);
        closeLibrary();
        const fs::path log = copy / "library.sqlite-wal", sharedMemory = copy / "library.sqlite-shm";
        EXPECT_EQ(fs::exists(log) && fs::file_size(log) > 0, left != LeftBehind::nothing);
        if (left == LeftBehind::logWithoutSharedMemory) fs::remove(sharedMemory);
        return photos;
    }

    std::shared_ptr<PhotoLibrary> openReadOnly(const fs::path& copy) {
        PhotoLibrary::Options options;
        options.rootPath = copy;
        options.prompt = prompt_;
        options.isReadOnlyDisk = [](const fs::path&) { return true; };
        PhotosError error;
        auto library = PhotoLibrary::open(options, &error);
        EXPECT_TRUE(library) << error.message;
        return library;
    }
};

TEST_P(ReadOnlyLibrary, ListsItsPhotosAndRefusesEveryChangeWithTheReason) {
    TemporaryFolder place;
    const fs::path copy = place.path() / "library";
    const auto photos = leaveLibrary(GetParam(), copy);
    ASSERT_EQ(photos.size(), 3u);
    const auto before = contents(copy);

    auto library = openReadOnly(copy);
    ASSERT_TRUE(library);
    EXPECT_TRUE(library->isReadOnly());
    auto collections = library->fetchAssetCollections(AssetCollectionType::smartAlbum,
                                                      AssetCollectionSubtype::smartAlbumUserLibrary);
    ASSERT_FALSE(collections.empty());
    auto all = library->fetchAssets(*collections.firstObject(), {});
    // Listed from the files, the photos keep no order but their files' dates.
    auto listed = [&](const FetchResult<Asset>& result) {
        auto ids = identifiers(result);
        if (GetParam() == LeftBehind::logWithoutSharedMemory) std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto expected = photos;
    if (GetParam() == LeftBehind::logWithoutSharedMemory) std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed(all), expected);
    auto first = all.firstObject();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->resource(AssetResourceType::photo));
    EXPECT_TRUE(fs::exists(first->resource(AssetResourceType::photo)->filePath()));

    const std::vector<std::pair<const char*, PhotoLibrary::ChangeBlock>> changes = {
        {"save",
         [](ChangeRequests& c) {
             c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(8, 8));
         }},
        {"favourite", [&](ChangeRequests& c) { c.changeRequestForAsset(*first).setFavorite(true); }},
        {"delete", [&](ChangeRequests& c) { c.deleteAsset(*first); }},
    };
    for (const auto& [what, block] : changes) {
        auto error = library->performChangesAndWait(block);
        ASSERT_TRUE(error) << what;
        EXPECT_EQ(error->code, PhotosError::Code::readOnly) << what;
        EXPECT_NE(error->message.find("read-only"), std::string::npos) << what << ": " << error->message;
    }
    std::optional<PhotosError> editError;
    library->requestContentEditingInput(*first, {}, [&](auto, const auto& e) { editError = e; });
    drain();
    ASSERT_TRUE(editError);
    EXPECT_EQ(editError->code, PhotosError::Code::readOnly);
    EXPECT_FALSE(library->makeUnnamedFile()) << "no file is made on a read-only disk";

    EXPECT_EQ(listed(library->fetchAssets(*collections.firstObject(), {})), expected);
    library.reset();
    drain();
    // Not a byte written, and no file made: no lock, no mark of an opening.
    EXPECT_EQ(contents(copy), before);
}

TEST_F(ReadOnlyLibrary, AnAccessAnswerGivenThereHoldsWithoutBeingWritten) {
    TemporaryFolder place;
    const fs::path copy = place.path() / "library";
    const auto photos = leaveLibrary(LeftBehind::nothing, copy);
    fs::remove(copy / "authorization.plist");
    const auto before = contents(copy);
    auto library = openReadOnly(copy);
    ASSERT_TRUE(library);
    std::optional<AuthorizationStatus> answer;
    library->requestAuthorization([&](AuthorizationStatus s) { answer = s; });
    drain();
    EXPECT_EQ(answer, AuthorizationStatus::authorized);
    auto collections = library->fetchAssetCollections(AssetCollectionType::smartAlbum,
                                                      AssetCollectionSubtype::smartAlbumUserLibrary);
    ASSERT_FALSE(collections.empty());
    EXPECT_EQ(identifiers(library->fetchAssets(*collections.firstObject(), {})), photos);
    library.reset();
    drain();
    EXPECT_EQ(contents(copy), before);
}

INSTANTIATE_TEST_SUITE_P(Left, ReadOnlyLibrary,
                         ::testing::Values(LeftBehind::nothing, LeftBehind::logAndSharedMemory,
                                           LeftBehind::logWithoutSharedMemory),
                         [](const auto& info) {
                             switch (info.param) {
                             case LeftBehind::nothing:
                                 return std::string("closedClean");
                             case LeftBehind::logAndSharedMemory:
                                 return std::string("logAndSharedMemory");
                             default:
                                 return std::string("logWithoutSharedMemory");
                             }
                         });

} // namespace
} // namespace photos::test
