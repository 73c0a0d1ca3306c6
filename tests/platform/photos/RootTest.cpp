// The library's folder: only a folder of the user's own that no one else can
// write to is opened, and the pictures folder is found without being held up
// or flooded by what stands in place of user-dirs.dirs.

#include "PhotosTestSupport.h"
#include "tests/HostileFiles.h"
#include "tests/ScopedEnvironment.h"

#include "platform/foundation/MountTable.h"
#include "platform/foundation/PropertyList.h"
#include "platform/photos/LibraryFiles.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace photos::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t otherUser = 12345;

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

class RootFixture : public ::testing::Test {
protected:
    std::shared_ptr<PhotoLibrary> open(const fs::path& root, PhotosError* error = nullptr) {
        PhotoLibrary::Options options;
        options.rootPath = root;
        options.prompt = prompt_;
        return PhotoLibrary::open(std::move(options), error);
    }

    dispatch::ScopedManualScheduler scheduler_;
    TemporaryFolder folder_;
    std::shared_ptr<SettablePhotoLibraryPrompt> prompt_ =
        std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::denied);
};

// An access answer of "authorized" for reading and writing.
void writeGrantedAnswer(const fs::path& file) {
    foundation::Dictionary answer;
    answer["readWrite"] = foundation::Value(3);
    answer["addOnly"] = foundation::Value(3);
    writeFile(file,
              foundation::writePlist(foundation::Value(std::move(answer)), foundation::PlistFormat::xml));
}

// ---------------------------------------------------------------------------
// Folders not the user's own

struct ForeignRoot {
    const char* name;
    bool needsRoot; // to give a folder or file to another user
    /// Makes the case below `base`: the path to open, and the folder whose
    /// contents must stay as they are.
    std::function<std::pair<fs::path, fs::path>(const fs::path& base)> make;
    /// What the one-line reason says, besides the path it names.
    const char* reason;
    /// The path the reason names, relative to `base`.
    const char* named;
};

void PrintTo(const ForeignRoot& row, std::ostream* os) {
    *os << row.name;
}

fs::path makeFolder(const fs::path& path, mode_t mode, uid_t owner = ::geteuid()) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode); // no umask
    if (owner != ::geteuid()) {
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
    return path;
}

fs::path plant(const fs::path& file, uid_t owner) {
    if (file.filename() == "authorization.plist")
        writeGrantedAnswer(file);
    else
        writeFile(file, {});
    EXPECT_EQ(::chown(file.c_str(), owner, owner), 0);
    return file;
}

const ForeignRoot foreignRoots[] = {
    {"anotherUsersFolder", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "Vantorelle", 0755, otherUser);
         return std::pair{f, f};
     },
     "belongs to another user (uid 12345)", "Vantorelle"},
    // The folder of the report: another user's, open to all, with its answer.
    {"anotherUsersSharedFolderWithItsAnswer", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "Vantorelle", 0777, otherUser);
         plant(f / "authorization.plist", otherUser);
         return std::pair{f, f};
     },
     "belongs to another user (uid 12345)", "Vantorelle"},
    {"writableByAll", false,
     [](const fs::path& base) {
         auto f = makeFolder(base / "Vantorelle", 0777);
         return std::pair{f, f};
     },
     "can be written by other users (mode 0777)", "Vantorelle"},
    // A group other than the user's private one (that one may write).
    {"writableByTheGroup", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "Vantorelle", 0770);
         EXPECT_EQ(::chown(f.c_str(), -1, otherUser), 0);
         return std::pair{f, f};
     },
     "can be written by other users (mode 0770)", "Vantorelle"},
    {"aSharedStickyFolder", false,
     [](const fs::path& base) {
         auto f = makeFolder(base / "Vantorelle", 01777);
         return std::pair{f, f};
     },
     "can be written by other users (mode 1777)", "Vantorelle"},
    {"aLinkToAnotherUsersFolder", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "theirs", 0755, otherUser);
         fs::create_directory_symlink(f, base / "Vantorelle");
         return std::pair{base / "Vantorelle", f};
     },
     "belongs to another user (uid 12345), reached through", "theirs"},
    {"aLinkToAFolderOpenToAll", false,
     [](const fs::path& base) {
         auto f = makeFolder(base / "open", 0777);
         fs::create_directory_symlink(f, base / "Vantorelle");
         return std::pair{base / "Vantorelle", f};
     },
     "can be written by other users (mode 0777), reached through", "open"},
    {"aPlantedAccessAnswer", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "Vantorelle", 0700);
         plant(f / "authorization.plist", otherUser);
         return std::pair{f, f};
     },
     "belongs to another user (uid 12345)", "Vantorelle/authorization.plist"},
    {"aPlantedIndex", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "Vantorelle", 0700);
         plant(f / "library.sqlite", otherUser);
         return std::pair{f, f};
     },
     "belongs to another user (uid 12345)", "Vantorelle/library.sqlite"},
    {"aPlantedIndexLog", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "Vantorelle", 0700);
         plant(f / "library.sqlite-wal", otherUser);
         return std::pair{f, f};
     },
     "belongs to another user (uid 12345)", "Vantorelle/library.sqlite-wal"},
    // Another user's link on the way, as one who can write the folder above
    // leaves after renaming the library away.
    {"aLinkOfAnotherUsers", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "mine", 0700);
         fs::create_directory_symlink(f, base / "Vantorelle");
         EXPECT_EQ(::lchown((base / "Vantorelle").c_str(), otherUser, otherUser), 0);
         return std::pair{base / "Vantorelle", f};
     },
     "is a link of another user's (uid 12345)", "Vantorelle"},
    {"aLinkOfAnotherUsersAbove", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "real" / "Vantorelle", 0700);
         fs::create_directory_symlink(base / "real", base / "theirs");
         EXPECT_EQ(::lchown((base / "theirs").c_str(), otherUser, otherUser), 0);
         return std::pair{base / "theirs" / "Vantorelle", f};
     },
     "is a link of another user's (uid 12345)", "theirs"},
    {"aPlantedOpenMarker", true,
     [](const fs::path& base) {
         auto f = makeFolder(base / "Vantorelle", 0700);
         plant(f / "library.open", otherUser);
         return std::pair{f, f};
     },
     "belongs to another user (uid 12345)", "Vantorelle/library.open"},
};

class ForeignRootTest : public RootFixture, public ::testing::WithParamInterface<ForeignRoot> {};

// Refused with one line naming the folder (or file) and why; nothing is made
// or changed in it, and no answer found there is taken.
TEST_P(ForeignRootTest, IsNotOpenedAndSaysWhichFolderAndWhy) {
    const ForeignRoot& row = GetParam();
    if (row.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path base = fs::canonical(folder_.path());
    const auto [root, contents] = row.make(base);
    const std::set<std::string> before = namesIn(contents);
    const mode_t modeBefore = modeOf(contents);

    PhotosError error;
    EXPECT_FALSE(open(root, &error));
    EXPECT_EQ(error.code, PhotosError::Code::fileError);
    EXPECT_NE(error.message.find((base / row.named).string() + " " + row.reason), std::string::npos)
        << error.message;
    if (root != contents) {
        EXPECT_NE(error.message.find(root.string()), std::string::npos) << error.message;
    }
    EXPECT_EQ(error.message.find('\n'), std::string::npos) << error.message;
    EXPECT_EQ(namesIn(contents), before);
    EXPECT_EQ(modeOf(contents), modeBefore);
    EXPECT_EQ(prompt_->authorizationQuestions(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignRootTest, ::testing::ValuesIn(foreignRoots),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's own library, named by the environment as the report's user
// did, is not opened either: the camera then says the photo was not saved.
TEST_F(RootFixture, TheSharedLibraryInAFolderOpenToAllIsNotOpened) {
    const fs::path pictures = makeFolder(folder_.path() / "pictures", 0755);
    const fs::path root = makeFolder(pictures / "Vantorelle", 0777);
    writeGrantedAnswer(root / "authorization.plist");
    testenv::ScopedEnvironment env{{"VANTORELLE_PHOTO_LIBRARY", std::nullopt},
                                   {"XDG_PICTURES_DIR", pictures.string()}};
    PhotoLibrary::setShared(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(PhotoLibrary::shared());
    ::testing::internal::GetCapturedStderr();
    PhotosError error;
    EXPECT_FALSE(PhotoLibrary::open({}, &error));
    EXPECT_NE(error.message.find(fs::canonical(root).string() + " can be written by other users (mode 0777)"),
              std::string::npos)
        << error.message;
    EXPECT_EQ(namesIn(root), std::set<std::string>{"authorization.plist"});
}

// ---------------------------------------------------------------------------
// Folders of the user's own

TEST_F(RootFixture, AFolderOfTheUsersOwnOpens) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;
    };
    const Case cases[] = {
        {"private", [](const fs::path& base) { return makeFolder(base / "private", 0700); }},
        // Others may read the photos of a folder the user left open for reading.
        {"readableByAll", [](const fs::path& base) { return makeFolder(base / "readable", 0755); }},
        {"aLinkTheUserMade",
         [](const fs::path& base) {
             fs::create_directory_symlink(makeFolder(base / "real", 0700), base / "link");
             return base / "link";
         }},
        // A folder open to all above the root is not the library's.
        {"belowAFolderOpenToAll",
         [](const fs::path& base) { return makeFolder(makeFolder(base / "open", 01777) / "mine", 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotosError error;
        auto library = open(c.make(folder_.path()), &error);
        EXPECT_TRUE(library) << error.message;
        scheduler_->runUntilIdle();
    }
}

TEST_F(RootFixture, ARootTheLibraryMakesIsForTheUserAlone) {
    const fs::path root = folder_.path() / "Pictures" / "Vantorelle";
    PhotosError error;
    auto library = open(root, &error);
    ASSERT_TRUE(library) << error.message;
    EXPECT_EQ(modeOf(root), 0700u);
    scheduler_->runUntilIdle();
    library.reset();
    ASSERT_TRUE(open(root, &error)) << error.message;
    scheduler_->runUntilIdle();
}

// ---------------------------------------------------------------------------
// Folders that hold other things

/// Everything below a folder: each entry's path, kind, mode and bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const Bytes bytes = entry.is_regular_file() ? readFile(entry.path()) : Bytes{};
        out[fs::relative(entry.path(), folder).string()] = std::to_string(modeOf(entry.path())) + ":" +
                                                           (entry.is_directory() ? "folder" : "") +
                                                           std::string(bytes.begin(), bytes.end());
    }
    return out;
}

void writeFileMakingFolders(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    writeFile(file, Bytes(text.begin(), text.end()));
}

/// A library with two photos in it, closed cleanly.
void makeLibraryWithTwoPhotos(const fs::path& root) {
    dispatch::ScopedManualScheduler scheduler;
    PhotoLibrary::Options options;
    options.rootPath = root;
    auto prompt = std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::authorized, true);
    options.prompt = prompt;
    auto library = PhotoLibrary::open(options);
    ASSERT_TRUE(library);
    library->requestAuthorization([](AuthorizationStatus) {});
    scheduler->runUntilIdle();
    for (int i = 0; i < 2; ++i)
        ASSERT_FALSE(library->performChangesAndWait([](ChangeRequests& c) {
            c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(16, 12));
        }));
    scheduler->runUntilIdle();
}

/// Removes the index and every mark of the library's, keeping its files.
void loseTheIndex(const fs::path& root) {
    for (const char* name : {"library.sqlite", "library.sqlite-wal", "library.sqlite-shm", "library.closed",
                             "library.open", "library.lock", "authorization.plist"})
        fs::remove(root / name);
}

struct AdoptionCase {
    const char* name;
    std::function<void(const fs::path& root)> make;
    std::optional<std::size_t> photos; // once open; none: refused
};

void PrintTo(const AdoptionCase& c, std::ostream* os) {
    *os << c.name;
}

const AdoptionCase adoptionCases[] = {
    {"aProjectFolder",
     [](const fs::path& root) {
         writeFileMakingFolders(root / "README.md", "# a project\n");
         writeFileMakingFolders(root / "resources" / "icons" / "a.png", "not a png");
         writeFileMakingFolders(root / "editing" / "cut1.txt", "cut");
         writeFileMakingFolders(root / "staging" / "draft.txt", "draft");
     },
     std::nullopt},
    {"aTwoLetterFolderOfOtherFiles",
     [](const fs::path& root) { writeFileMakingFolders(root / "resources" / "en" / "strings.txt", "hello"); },
     std::nullopt},
    {"photosOfAnotherProgram",
     [](const fs::path& root) {
         const Bytes jpeg = makeJpeg(8, 8);
         writeFileMakingFolders(root / "holiday.jpg", std::string(jpeg.begin(), jpeg.end()));
     },
     std::nullopt},
    // A drive's root or a card used elsewhere.
    {"onlyWhatADiskAndADesktopMake",
     [](const fs::path& root) {
         fs::create_directories(root / "lost+found");
         writeFileMakingFolders(root / (".Trash-" + std::to_string(::geteuid())) / "files" / "old.txt",
                                "old");
         writeFileMakingFolders(root / ".DS_Store", "x");
         writeFileMakingFolders(root / "._holiday.jpg", "x");
         writeFileMakingFolders(root / "Thumbs.db", "x");
         writeFileMakingFolders(root / "System Volume Information" / "IndexerVolumeGuid", "x");
     },
     0},
    {"emptyFoldersOfTheLibrarysNames",
     [](const fs::path& root) {
         fs::create_directories(root / "resources" / "AB");
         fs::create_directories(root / "staging");
     },
     0},
    {"onlyItsAccessAnswer", [](const fs::path& root) { writeGrantedAnswer(root / "authorization.plist"); },
     0},
    {"aLibraryThatLostItsIndex",
     [](const fs::path& root) {
         makeLibraryWithTwoPhotos(root);
         loseTheIndex(root);
     },
     2},
    {"aLibraryWithOtherFilesBesideIt",
     [](const fs::path& root) {
         makeLibraryWithTwoPhotos(root);
         writeFileMakingFolders(root / "notes.txt", "mine");
         writeFileMakingFolders(root / "project" / "draft.txt", "mine too");
     },
     2},
};

class Adoption : public RootFixture, public ::testing::WithParamInterface<AdoptionCase> {};

// Only an empty folder or one laid out as a library's is taken as one; a
// folder of other files is left exactly as it was, with one line saying why.
TEST_P(Adoption, OnlyAnEmptyFolderOrALibrarysOwnIsOpened) {
    const AdoptionCase& c = GetParam();
    const fs::path root = makeFolder(fs::canonical(folder_.path()) / "Vantorelle", 0700);
    c.make(root);
    const auto before = snapshot(root);
    PhotosError error;
    ::testing::internal::CaptureStderr();
    auto library = open(root, &error);
    scheduler_->runUntilIdle();
    ::testing::internal::GetCapturedStderr();
    if (!c.photos) {
        EXPECT_FALSE(library);
        EXPECT_EQ(error.code, PhotosError::Code::notALibrary);
        EXPECT_NE(error.message.find(root.string() + " holds files that are not a photo library's"),
                  std::string::npos)
            << error.message;
        EXPECT_EQ(error.message.find('\n'), std::string::npos) << error.message;
        EXPECT_EQ(snapshot(root), before);
        return;
    }
    ASSERT_TRUE(library) << error.message;
    prompt_->setAuthorizationAnswer(AuthorizationStatus::authorized);
    library->requestAuthorization([](AuthorizationStatus) {});
    scheduler_->runUntilIdle();
    auto rolls = library->fetchAssetCollections(AssetCollectionType::smartAlbum,
                                                AssetCollectionSubtype::smartAlbumUserLibrary);
    ASSERT_FALSE(rolls.empty());
    EXPECT_EQ(library->fetchAssets(*rolls.firstObject()).count(), *c.photos);
    // What is not the library's is left where it is, as it is.
    const auto after = snapshot(root);
    for (const auto& [path, what] : before)
        if (path.rfind("resources", 0) != 0 && path.rfind("library.", 0) != 0 &&
            path.rfind("authorization", 0) != 0) {
            EXPECT_EQ(after.count(path) ? after.at(path) : "<gone>", what) << path;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, Adoption, ::testing::ValuesIn(adoptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A rebuild says what it set aside of resources/, with a count.
TEST_F(RootFixture, ARebuildSaysEveryFileItSetsAside) {
    const fs::path root = makeFolder(fs::canonical(folder_.path()) / "Vantorelle", 0700);
    makeLibraryWithTwoPhotos(root);
    loseTheIndex(root);
    writeFileMakingFolders(root / "resources" / "icons" / "a.png", "a");
    writeFileMakingFolders(root / "resources" / "icons" / "b.png", "b");
    const std::string bucket = filesBelow(root / "resources").begin()->substr(0, 2);
    writeFileMakingFolders(root / "resources" / bucket / "stray.txt", "c");
    ::testing::internal::CaptureStderr();
    auto library = open(root);
    scheduler_->runUntilIdle();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(library);
    EXPECT_NE(said.find("3 files in " + (root / "resources").string() +
                        " fit no asset of the library and were set aside in " +
                        (root / "recovered").string()),
              std::string::npos)
        << said;
    EXPECT_EQ(filesBelow(root / "recovered").size(), 3u);
}

// ---------------------------------------------------------------------------
// The lock

/// Whether another open file holds a lock on the file.
bool isLocked(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

// A lock on the folder needs only the right to read it: whoever holds one,
// the user's library opens, locked where only the user can lock.
TEST_F(RootFixture, ALockOnTheFolderByAReaderDoesNotKeepTheLibraryClosed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> make;
    };
    const Case cases[] = {
        {"aNewLibrary", [](const fs::path&) {}},
        {"oneClosedCleanly",
         [this](const fs::path& root) {
             ASSERT_TRUE(open(root));
             scheduler_->runUntilIdle();
         }},
        {"oneLeftByACrash",
         [this](const fs::path& root) {
             ASSERT_TRUE(open(root));
             scheduler_->runUntilIdle();
             writeFile(root / "library.open", {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = makeFolder(folder_.path() / c.name, 0755);
        c.make(root);
        // Opened for reading, as another user can open a folder of mode 0755.
        const int reader = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(::flock(reader, LOCK_EX | LOCK_NB), 0);
        PhotosError error;
        auto library = open(root, &error);
        EXPECT_TRUE(library) << error.message;
        EXPECT_TRUE(isLocked(root / "library.lock"));
        scheduler_->runUntilIdle();
        library.reset();
        EXPECT_TRUE(fs::exists(root / "library.lock")) << "the lock file stays at the close";
        EXPECT_FALSE(isLocked(root / "library.lock"));
        ::close(reader);
    }
}

struct LockFileCase {
    const char* name;
    bool needsRoot;
    std::function<void(const fs::path& lock)> make;
    bool modesSetByMount; // the file system's answer: chmod changes nothing
    /// Empty: the library opens; else what the one-line refusal says.
    const char* refusal;
    mode_t modeAfter; // of an opened library's lock file
};

void PrintTo(const LockFileCase& c, std::ostream* os) {
    *os << c.name;
}

const LockFileCase lockFileCases[] = {
    {"theUsersOwnReadableByAll", false,
     [](const fs::path& lock) {
         writeFile(lock, {});
         ::chmod(lock.c_str(), 0644);
     },
     false, "", 0600},
    // A card whose modes the mount sets: the user's file is taken as it is.
    {"theUsersOwnOnACard", false,
     [](const fs::path& lock) {
         writeFile(lock, {});
         ::chmod(lock.c_str(), 0755);
     },
     true, "", 0755},
    {"aLink", false,
     [](const fs::path& lock) {
         writeFile(lock.parent_path().parent_path() / "elsewhere", {});
         fs::create_symlink(lock.parent_path().parent_path() / "elsewhere", lock);
     },
     false, "symbolic link", 0},
    {"aFolder", false, [](const fs::path& lock) { fs::create_directory(lock); }, false, "Is a directory", 0},
    {"anotherUsers", true,
     [](const fs::path& lock) {
         writeFile(lock, {});
         ::chmod(lock.c_str(), 0600);
         EXPECT_EQ(::chown(lock.c_str(), otherUser, otherUser), 0);
     },
     false, "library.lock belongs to another user (uid 12345)", 0},
};

class LockFileTest : public RootFixture, public ::testing::WithParamInterface<LockFileCase> {};

TEST_P(LockFileTest, IsTheUsersOwnOrTheLibraryStaysClosed) {
    const LockFileCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const fs::path root = makeFolder(fs::canonical(folder_.path()) / "Vantorelle", 0700);
    const fs::path lock = root / "library.lock";
    c.make(lock);
    PhotoLibrary::Options options;
    options.rootPath = root;
    options.prompt = prompt_;
    options.modesSetByMount = [&](int) { return c.modesSetByMount; };
    PhotosError error;
    auto library = PhotoLibrary::open(options, &error);
    if (*c.refusal) {
        EXPECT_FALSE(library);
        EXPECT_EQ(error.code, PhotosError::Code::fileError);
        EXPECT_NE(error.message.find(c.refusal), std::string::npos) << error.message;
        EXPECT_NE(error.message.find(lock.string()), std::string::npos) << error.message;
        EXPECT_EQ(error.message.find('\n'), std::string::npos) << error.message;
        return;
    }
    ASSERT_TRUE(library) << error.message;
    EXPECT_TRUE(isLocked(lock));
    EXPECT_EQ(modeOf(lock), c.modeAfter);
    scheduler_->runUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(Cases, LockFileTest, ::testing::ValuesIn(lockFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// On a card whose modes the mount sets, a root open to all is refused with
// what sets its mode, since chmod cannot change it there.
TEST_F(RootFixture, ARootOpenToAllOnACardSaysTheMountSetsItsMode) {
    const fs::path root = makeFolder(fs::canonical(folder_.path()) / "Vantorelle", 0777);
    PhotoLibrary::Options options;
    options.rootPath = root;
    options.modesSetByMount = [](int) { return true; };
    PhotosError error;
    EXPECT_FALSE(PhotoLibrary::open(options, &error));
    EXPECT_NE(error.message.find(root.string() + " can be written by other users (mode 0777)"),
              std::string::npos)
        << error.message;
    EXPECT_NE(error.message.find("the mount's options (umask, dmask, fmask)"), std::string::npos)
        << error.message;
    EXPECT_EQ(namesIn(root), std::set<std::string>{});
}

// FUSE gives statfs one type number for every driver: the mount table names
// it. A root open to all on a card of each type, the table read from a
// stand-in that lists the root's device as mounted twice, the later mount
// with that type.
TEST_F(RootFixture, TheMountTableSaysWhichMountsSetTheMode) {
    const struct {
        const char* type;
        bool setsModes;
    } rows[] = {
        {"fuseblk", true},      {"fuseblk.exfat", true}, {"fuse.exfat", true},
        {"fuse.ntfs-3g", true}, {"vfat", true},          {"ntfs3", true},
        {"fuse.sshfs", false},  {"fuse", false},         {"ext4", false},
    };
    const fs::path root = makeFolder(fs::canonical(folder_.path()) / "Vantorelle", 0777);
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const fs::path table = folder_.path() / "mountinfo";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        std::string lines = "22 28 0:21 / /proc rw,relatime - proc proc rw\n";
        lines += "40 1 " + device + " / /media/card rw,relatime shared:402 - ext4 /dev/sdb1 rw\n";
        lines += "41 1 " + device + " / /media/card rw,nosuid shared:403 master:1 - " + row.type +
                 " /dev/sdb1 rw,user_id=0,allow_other\n";
        lines += "42 1 0:99 / /elsewhere rw - fuseblk /dev/sdc1 rw\n";
        std::ofstream(table) << lines;
        PhotoLibrary::Options options;
        options.rootPath = root;
        options.modesSetByMount = [&](int fd) {
            EXPECT_EQ(foundation::mountType(fd, table), row.type);
            return foundation::modesSetByMountType(foundation::mountType(fd, table));
        };
        PhotosError error;
        EXPECT_FALSE(PhotoLibrary::open(options, &error));
        EXPECT_NE(error.message.find("can be written by other users (mode 0777)"), std::string::npos)
            << error.message;
        EXPECT_EQ(error.message.find("the mount's options (umask, dmask, fmask)") != std::string::npos,
                  row.setsModes)
            << error.message;
    }
    EXPECT_EQ(namesIn(root), std::set<std::string>{});
}

// ---------------------------------------------------------------------------
// A folder renamed or removed while the library is open

// The library is held by its folder: renamed under it, it is closed cleanly
// where it is now, and what is put at its old name keeps its marks.
TEST_F(RootFixture, ALibraryRenamedWhileOpenIsClosedWhereItIsNow) {
    const fs::path base = fs::canonical(folder_.path());
    const fs::path root = makeFolder(base / "Vantorelle", 0700);
    auto library = open(root);
    ASSERT_TRUE(library);
    scheduler_->runUntilIdle();
    fs::rename(root, base / "Moved");
    // Another library at the old name, left by a crash.
    makeFolder(root, 0700);
    writeFile(root / "library.open", {});

    library.reset();
    EXPECT_TRUE(fs::exists(base / "Moved" / "library.closed"));
    EXPECT_FALSE(fs::exists(base / "Moved" / "library.open"));
    EXPECT_TRUE(fs::exists(root / "library.open")) << "the crash mark at the old name is kept";
    EXPECT_FALSE(fs::exists(root / "library.closed"));
}

// The program's library whose folder is removed under it opens again at its
// place: the next save goes there, with the prompt and observers it had.
TEST_F(RootFixture, TheProgramsLibraryWhoseFolderIsRemovedOpensAgainAtItsPlace) {
    struct Observer : PhotoLibraryChangeObserver {
        int changes = 0;
        void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange>) override { ++changes; }
    } observer;
    const fs::path root = fs::canonical(folder_.path()) / "card" / "Vantorelle";
    testenv::ScopedEnvironment env{{"VANTORELLE_PHOTO_LIBRARY", root.string()}};
    prompt_->setAuthorizationAnswer(AuthorizationStatus::authorized);
    auto save = [&] {
        auto library = PhotoLibrary::shared();
        if (!library) return false;
        std::optional<bool> saved;
        library->requestAuthorization([&](AuthorizationStatus status) {
            if (status != AuthorizationStatus::authorized) saved = false;
        });
        scheduler_->runUntilIdle();
        if (saved) return false;
        library->performChanges(
            [](ChangeRequests& c) {
                c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(16, 12));
            },
            [&](bool success, const std::optional<PhotosError>&) { saved = success; });
        scheduler_->runUntilIdle();
        return saved.value_or(false);
    };
    PhotoLibrary::setShared(nullptr);
    auto first = PhotoLibrary::shared();
    ASSERT_TRUE(first);
    first->setPrompt(prompt_);
    first->registerChangeObserver(&observer);
    ASSERT_TRUE(save());

    // The card taken out and put back, or the folder moved to another disk.
    fs::remove_all(root.parent_path());
    fs::create_directories(root.parent_path());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(save()) << "the press after the folder went is lost";
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is gone; the library is opened again at " + root.string()), std::string::npos)
        << said;
    EXPECT_EQ(filesBelow(root / "resources").size(), 1u);
    EXPECT_NE(PhotoLibrary::shared(), first);
    EXPECT_GE(observer.changes, 2) << "the observer hears of the library at its place again";
    PhotoLibrary::shared()->unregisterChangeObserver(&observer);
    first.reset();
    PhotoLibrary::setShared(nullptr);
    scheduler_->runUntilIdle();
}

// A program that ends while photos may still be on their way closes its
// library under them: a change made before the close stays, every later one
// is refused, no other library is opened in its place, and the folder is
// left as a clean close leaves it, while the library is still held and once
// it goes.
TEST_F(RootFixture, TheProgramsLibraryClosedWhileHeldRefusesLaterChangesAndIsLeftClean) {
    const fs::path root = fs::canonical(folder_.path()) / "Vantorelle";
    testenv::ScopedEnvironment env{{"VANTORELLE_PHOTO_LIBRARY", root.string()}};
    prompt_->setAuthorizationAnswer(AuthorizationStatus::authorized);
    PhotoLibrary::setShared(nullptr);
    auto library = PhotoLibrary::shared();
    ASSERT_TRUE(library);
    library->setPrompt(prompt_);
    library->requestAuthorization({});
    scheduler_->runUntilIdle();
    std::vector<std::optional<PhotosError>> outcomes;
    auto addPhoto = [&] {
        library->performChanges(
            [](ChangeRequests& c) {
                c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(16, 12));
            },
            [&](bool, const std::optional<PhotosError>& error) { outcomes.push_back(error); });
    };
    addPhoto();
    scheduler_->runUntilIdle(); // a manual queue's sync would run the close ahead of it
    PhotoLibrary::closeShared();
    addPhoto();
    scheduler_->runUntilIdle();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[0]) << outcomes[0]->message;
    ASSERT_TRUE(outcomes[1]) << "a change after the close was made";
    EXPECT_NE(outcomes[1]->message.find("is closed"), std::string::npos) << outcomes[1]->message;
    EXPECT_EQ(filesBelow(root / "resources").size(), 1u);
    EXPECT_EQ(PhotoLibrary::shared(), library) << "another library was opened in its place";

    auto stamped = [&] {
        const Bytes stamp = readFile(root / "library.closed");
        return std::string(stamp.begin(), stamp.end());
    };
    EXPECT_FALSE(fs::exists(root / "library.open"));
    EXPECT_EQ(stamped(), detail::LibraryLayout{root}.indexStamp());
    library.reset();
    PhotoLibrary::setShared(nullptr);
    scheduler_->runUntilIdle();
    EXPECT_FALSE(fs::exists(root / "library.open"));
    EXPECT_EQ(stamped(), detail::LibraryLayout{root}.indexStamp()) << "the index changed after its stamp";
    EXPECT_TRUE(PhotoLibrary::shared()) << "a library set anew is the program's again";
    PhotoLibrary::setShared(nullptr);
}

// ---------------------------------------------------------------------------
// The pictures folder from user-dirs.dirs

// Whatever stands in place of user-dirs.dirs, the pictures folder is looked
// for without waiting on it or reading it without end: the usual one is taken,
// and one line says why.
TEST(LibraryRootPath, AHostileUserDirsFileFallsBackToThePicturesFolder) {
    TemporaryFolder home;
    const fs::path config = home.path() / "config";
    fs::create_directories(config);
    testenv::ScopedEnvironment env{{"VANTORELLE_PHOTO_LIBRARY", std::nullopt},
                                   {"XDG_PICTURES_DIR", std::nullopt},
                                   {"HOME", home.path().string()},
                                   {"XDG_CONFIG_HOME", config.string()}};
    const fs::path file = config / "user-dirs.dirs";
    for (const auto& [name, kind] : hostile::specialFiles()) {
        SCOPED_TRACE(name);
        fs::remove(file);
        ASSERT_TRUE(hostile::makeSpecialFile(file, kind));
        ::testing::internal::CaptureStderr();
        fs::path found;
        const bool finished =
            hostile::finishesWithoutWaiting(file, [&] { found = PhotoLibrary::defaultRootPath(); });
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(finished) << "user-dirs.dirs held the search for the pictures folder";
        EXPECT_EQ(found, home.path() / "Pictures" / "Vantorelle");
        EXPECT_NE(said.find(file.string() + " is not read"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    // A plain file is still followed.
    fs::remove(file);
    std::ofstream(file) << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(PhotoLibrary::defaultRootPath(), home.path() / "Bilder" / "Vantorelle");
}

} // namespace
} // namespace photos::test
