/*
 * Tests what a photo library does at open when its index, folders or authorization file are
 * missing, damaged or replaced, and how a change ends when a folder becomes a symbolic link under
 * an open library. The Recovery fixture builds a library with two assets, notes the files below
 * resources/ and closes it, so a test can alter the disk before it calls openLibrary(). Tests then
 * compare identifiers and files with what SetUp noted. Two parameterized suites repeat one check
 * over kinds of index damage and over swapped folders. The LibraryRoot tests skip the fixture and
 * steer the library's location through environment variables, which they put back.
 */
#include "PhotosTestSupport.h"

#include "platform/photos/LibraryFiles.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

namespace photos::test {
namespace {

namespace fs = std::filesystem;

class Recovery : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // A fatal failure inside SetUp keeps the test body from running, so no test starts from a
        // half-built library.
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
        plain_ = addPhoto(dateAt(10), makeHeic(64, 48));
        AdjustmentData adjustment{"com.vantorelle.app", "1.0", {1, 2}};
        // The call returns an optional error, so ASSERT_FALSE here means that the change
        // succeeded.
        ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& c) {
            auto& r = c.creationRequestForAsset();
            r.addResource(AssetResourceType::photo, makeJpeg(50, 40));
            // The rendering is 25 by 20 and the original 50 by 40, so a width read back later
            // tells which of the two a rebuild measured.
            r.addResource(AssetResourceType::fullSizePhoto, makeJpeg(25, 20));
            r.addResource(AssetResourceType::adjustmentData, adjustment.encoded());
            // The fraction is there to show that a rebuild brings the date back without rounding
            // it.
            r.setCreationDate(dateAt(20.25));
            r.setFavorite(true);
            edited_ = r.localIdentifier();
        }));
        // Taken before any damage is done; tests compare it with resources/ after opening to show
        // that no file was lost, added or renamed.
        files_ = filesBelow(root() / "resources");
        closeLibrary();
    }

    // plain_ has an original alone, while edited_ also has a rendering and adjustment data.
    std::string plain_, edited_;
    std::set<std::string> files_;
};

// One row of the damage table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct Damage {
    const char* name;
    // Runs while the library is closed, on the path of the index SetUp left behind.
    std::function<void(const fs::path& index)> apply;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class DamagedIndex : public Recovery, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedIndex, IsMovedAsideAndTheLibraryIsRebuiltFromItsFiles) {
    fs::path index = root() / "library.sqlite";
    GetParam().apply(index);
    // Read after the damage and before the open, since these are the bytes the file set aside must
    // still have.
    Bytes damaged = readFile(index);

    ::testing::internal::CaptureStderr();
    library_ = openLibrary();
    // Ends the capture before the ASSERT below can leave the test; a capture still running would
    // make the next CaptureStderr fail.
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(library_);

    // One clear message naming the old index and where it went.
    EXPECT_NE(said.find("could not be opened"), std::string::npos) << said;
    EXPECT_NE(said.find(index.string()), std::string::npos) << said;
    EXPECT_NE(said.find("No file was deleted"), std::string::npos) << said;
    std::vector<fs::path> aside;
    // rfind at position 0 matches only at the start, so this is a prefix test that leaves the rest
    // of the name open. Several files may match; one with the damaged bytes is enough.
    for (const auto& e : fs::directory_iterator(root()))
        if (e.path().filename().string().rfind("library.sqlite.unreadable-", 0) == 0 &&
            e.path().extension() != ".sqlite-wal")
            aside.push_back(e.path());
    ASSERT_FALSE(aside.empty());
    bool kept = false;
    for (const auto& p : aside)
        kept = kept || readFile(p) == damaged;
    EXPECT_TRUE(kept) << "the unreadable index is kept as it was";

    // Every file is still there, and the assets are back under their identifiers.
    EXPECT_EQ(filesBelow(root() / "resources"), files_);
    // Comparing vectors checks the order as well as the members.
    EXPECT_EQ(identifiers(userLibrary()), (std::vector<std::string>{plain_, edited_}));
    auto edited = assetWithIdentifier(edited_);
    ASSERT_TRUE(edited);
    EXPECT_TRUE(edited->hasAdjustments());
    EXPECT_EQ(edited->creationDate(), dateAt(20.25));
    // 25 is the width of the rendering; 50 would mean the rebuild had measured the original.
    EXPECT_EQ(edited->pixelWidth(), 25);
    EXPECT_FALSE(edited->isFavorite()); // favourites live only in the index
    EXPECT_EQ(assetWithIdentifier(plain_)->resources().at(0).uniformTypeIdentifier(), "public.heic");

    // And it works on.
    addPhoto(dateAt(30));
    // Opening once more shows that the rebuilt index was kept on disk: two assets from SetUp and
    // the one just added make 3.
    reopen();
    EXPECT_EQ(userLibrary().count(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedIndex,
    ::testing::Values(Damage{"garbage", [](const fs::path& index) { writeFile(index, Bytes(8192, 0x5A)); }},
                      Damage{"truncatedHeader",
                             [](const fs::path& index) {
                                 Bytes b = readFile(index);
                                 // SQLite's file header is 100 bytes long, so 60 bytes keep its
                                 // beginning and cut it off midway.
                                 b.resize(60);
                                 writeFile(index, b);
                             }},
                      Damage{"someoneElsesDatabase",
                             [](const fs::path& index) {
                                 // Without the removal sqlite3_open would open the library's own
                                 // index, and the table would merely be added to it.
                                 fs::remove(index);
                                 sqlite3* db = nullptr;
                                 sqlite3_open(index.c_str(), &db);
                                 // Opening alone writes nothing; creating a table makes this a
                                 // valid database that has none of the library's tables.
                                 sqlite3_exec(db, "CREATE TABLE notes(text TEXT)", nullptr, nullptr, nullptr);
                                 sqlite3_close(db);
                             }},
                      Damage{"unknownLayout",
                             [](const fs::path& index) {
                                 sqlite3* db = nullptr;
                                 sqlite3_open(index.c_str(), &db);
                                 // The tables and rows stay intact and only the version number
                                 // changes, so this index is readable and still has to be set
                                 // aside.
                                 sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
                                 // With a write-ahead log, closing the last connection copies the
                                 // log into the main file, so the test's readFile sees the new
                                 // version.
                                 sqlite3_close(db);
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// Something other than a regular file in the place of the index or of its
// journal: through a link the index was written wherever it led, and a
// folder or a FIFO kept the library from opening at every start. It is set
// aside (what a link names is left alone) and the index rebuilt.
TEST_F(Recovery, AnIndexFileThatIsNoRegularFileIsSetAside) {
    struct Planted {
        const char* name;
        const char* file;
        // Replaces the file at `at`. `outside` is a path beside the library's folder, for a link
        // to lead to.
        std::function<void(const fs::path& at, const fs::path& outside)> plant;
    };
    const std::vector<Planted> cases{
        {"link to a copy elsewhere", "library.sqlite",
         [](const fs::path& at, const fs::path& outside) {
             // The copy is a usable index, so a library that followed the link would open it and
             // change its bytes, which the comparison with `before` would show.
             fs::copy_file(at, outside);
             fs::remove(at);
             fs::create_symlink(outside, at);
         }},
        {"folder", "library.sqlite",
         [](const fs::path& at, const fs::path&) {
             fs::remove(at);
             fs::create_directory(at);
         }},
        {"FIFO", "library.sqlite",
         [](const fs::path& at, const fs::path&) {
             fs::remove(at);
             ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
         }},
        {"dangling link as the log", "library.sqlite-wal",
         [](const fs::path& at, const fs::path& outside) {
             // A log may be absent after a clean close; fs::remove then returns false and does not
             // throw.
             fs::remove(at);
             // Nothing exists at `outside` in this case, so a log written through the link would
             // turn up there.
             fs::create_symlink(outside, at);
         }},
    };
    // The cases share one library, each starting from what the one before left, so this list grows
    // by one photo per case.
    std::vector<std::string> expected{plain_, edited_};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path outside = root().parent_path() / (root().filename().string() + "-outside.sqlite");
        c.plant(root() / c.file, outside);
        // Read after planting, so it includes the copy the first case makes; where nothing exists
        // it is empty.
        const auto before = fs::exists(outside) ? readFile(outside) : Bytes{};
        ::testing::internal::CaptureStderr();
        library_ = openLibrary();
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(library_) << said;
        // The message must name the file that was replaced, for example "library.sqlite-wal is "
        // for the log.
        EXPECT_NE(said.find(std::string(c.file) + " is "), std::string::npos) << said;
        EXPECT_EQ(identifiers(userLibrary()), expected);
        // The sizes 2, 3, 4 and 5 give the dates 32 to 35. Rising dates keep the new photo last
        // whether assets are listed by date or by insertion.
        expected.push_back(addPhoto(dateAt(30 + double(expected.size()))));
        // Closed before the comparison so that writes made by the close are covered too.
        closeLibrary();
        EXPECT_EQ(fs::exists(outside) ? readFile(outside) : Bytes{}, before) << "nothing written elsewhere";
        // A log beside the outside file would show that SQLite had opened the database through the
        // link.
        EXPECT_FALSE(fs::exists(outside.string() + "-wal"));
        // symlink_status does not follow links; fs::status would call a link to a regular file
        // regular.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root() / "library.sqlite")));
        // copy_file throws if its target exists, and the last case needs the path free for its
        // link to dangle.
        fs::remove(outside);
    }
}

TEST_F(Recovery, AMissingIndexIsRebuiltWithoutComplaint) {
    fs::remove(root() / "library.sqlite");
    ::testing::internal::CaptureStderr();
    library_ = openLibrary();
    std::string said = ::testing::internal::GetCapturedStderr();
    // Only this phrase is ruled out; other output would pass.
    EXPECT_EQ(said.find("could not be opened"), std::string::npos);
    EXPECT_EQ(userLibrary().count(), 2u);
}

TEST_F(Recovery, AnEmptiedIndexOfAnEarlierVersionIsFilledFromTheFiles) {
    // What a rebuild cut short left before the index recorded it as due.
    sqlite3* db = nullptr;
    sqlite3_open((root() / "library.sqlite").c_str(), &db);
    // The tables stay but their rows go, and the mark that a rebuild is due goes with them. The
    // index opens as valid and empty, and the assets must still come back.
    sqlite3_exec(db, "DELETE FROM resource; DELETE FROM asset; DELETE FROM meta WHERE key = 'rebuildDue'",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    library_ = openLibrary();
    EXPECT_EQ(identifiers(userLibrary()), (std::vector<std::string>{plain_, edited_}));
    EXPECT_EQ(filesBelow(root() / "resources"), files_);
}

TEST_F(Recovery, FilesThatFitNoAssetAreKeptInRecovered) {
    fs::remove(root() / "library.sqlite");
    writeFile(root() / "resources" / "stray.jpg", makeJpeg(8, 8));
    fs::create_directories(root() / "resources" / "ZZ" / "not-an-asset");
    // ZZ is no pair of hexadecimal digits, unlike the bucket names used further down.
    writeFile(root() / "resources" / "ZZ" / "not-an-asset" / "x.jpg", makeJpeg(8, 8));
    // An edit whose original is gone: its file is kept aside.
    std::string orphan = "AA000000-0000-4000-8000-000000000000";
    fs::create_directories(root() / "resources" / "AA");
    // The name is well formed and lies in the bucket of its identifier's first two characters, so
    // the missing original is what sets it apart.
    writeFile(root() / "resources" / "AA" / (orphan + "_fullsize_11111111-1111-4111-8111-111111111111.jpg"),
              makeJpeg(8, 8));

    library_ = openLibrary();
    EXPECT_EQ(userLibrary().count(), 2u);
    auto recovered = filesBelow(root() / "recovered");
    // stray.jpg, x.jpg and the orphaned rendering make 3.
    EXPECT_EQ(recovered.size(), 3u);
    // The strays must be moved, not copied: resources/ holds again exactly what SetUp noted.
    EXPECT_EQ(filesBelow(root() / "resources"), files_);
}

TEST_F(Recovery, AnotherProcessCannotOpenTheLibraryAtTheSameTime) {
    library_ = openLibrary();
    PhotoLibrary::Options options;
    options.rootPath = root();
    PhotosError error;
    // Both opens are made by this one process, so the refusal has to work within a process as well
    // as between two.
    EXPECT_FALSE(PhotoLibrary::open(options, &error));
    EXPECT_EQ(error.code, PhotosError::Code::libraryInUse);
    // The library is released only when its last shared pointer goes, so no other one may be held
    // here.
    library_.reset();
    EXPECT_TRUE(PhotoLibrary::open(options, &error)); // free again once closed
}

TEST_F(Recovery, AnUnreadableAuthorizationFileCountsAsNotAsked) {
    writeFile(root() / "authorization.plist", Bytes{'?', '?'});
    ::testing::internal::CaptureStderr();
    library_ = openLibrary();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("authorization.plist"), std::string::npos);
    // An answer that cannot be read must not pass for a refusal or a grant; the user can be asked
    // again, and the new answer has to outlive a reopen.
    EXPECT_EQ(library_->authorizationStatus(), AuthorizationStatus::notDetermined);
    EXPECT_EQ(grant(), AuthorizationStatus::authorized);
    reopen();
    EXPECT_EQ(library_->authorizationStatus(), AuthorizationStatus::authorized);
}

// The shared library is tried again for each photo; its refusal was said
// again each time.
TEST(LibraryRoot, ASharedLibraryThatCannotOpenSaysWhyOnce) {
    TemporaryFolder home;
    const char* before = std::getenv("VANTORELLE_PHOTO_LIBRARY");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string saved = before ? before : "";
    // A regular file stands where a parent folder is needed, so the library's folder cannot be
    // made below it, not even by root. The temporary stream is flushed and closed at the end of
    // the statement.
    std::ofstream(home.path() / "file") << "not a folder";
    ::setenv("VANTORELLE_PHOTO_LIBRARY", (home.path() / "file" / "library").c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(PhotoLibrary::shared());
    EXPECT_FALSE(PhotoLibrary::shared());
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (before)
        ::setenv("VANTORELLE_PHOTO_LIBRARY", saved.c_str(), 1);
    else
        ::unsetenv("VANTORELLE_PHOTO_LIBRARY");
    std::size_t lines = 0;
    // Counts the occurrences by searching on from one past the last match; two failed calls must
    // give 1.
    for (std::size_t at = said.find("cannot open the library"); at != std::string::npos;
         at = said.find("cannot open the library", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << said;
}

// Walks up the order of precedence, adding one stronger source at a time: the Pictures folder in
// HOME, user-dirs.dirs, XDG_PICTURES_DIR, and last the variable that names the library itself.
TEST(LibraryRoot, FollowsThePicturesFolder) {
    TemporaryFolder home;
    auto set = [](const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); };
    std::string saved[4];
    const char* names[] = {"VANTORELLE_PHOTO_LIBRARY", "XDG_PICTURES_DIR", "XDG_CONFIG_HOME", "HOME"};
    // Kept apart from the saved text because an unset variable and an empty one are different
    // states to put back.
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    ::unsetenv("VANTORELLE_PHOTO_LIBRARY");
    ::unsetenv("XDG_PICTURES_DIR");
    set("HOME", home.path().string());
    set("XDG_CONFIG_HOME", (home.path() / "config").string());
    EXPECT_EQ(PhotoLibrary::defaultRootPath(), home.path() / "Pictures" / "Vantorelle");

    fs::create_directories(home.path() / "config");
    // $HOME is written literally here; the lookup has to expand it, which the next check shows.
    std::ofstream(home.path() / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                             << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(PhotoLibrary::defaultRootPath(), home.path() / "Bilder" / "Vantorelle");
    set("XDG_PICTURES_DIR", "/srv/pictures");
    EXPECT_EQ(PhotoLibrary::defaultRootPath(), fs::path("/srv/pictures/Vantorelle"));
    set("VANTORELLE_PHOTO_LIBRARY", "/srv/elsewhere");
    // This variable names the library's folder itself, so no folder name is appended as in the
    // checks above.
    EXPECT_EQ(PhotoLibrary::defaultRootPath(), fs::path("/srv/elsewhere"));

    // The checks above are EXPECT and not ASSERT, so a failed one still reaches this loop and
    // later tests get their environment back.
    for (int i = 0; i < 4; ++i) {
        if (had[i])
            set(names[i], saved[i]);
        else
            ::unsetenv(names[i]);
    }
}

} // namespace
// Links planted in the library's folders sent new photos and strays to a
// folder outside it. At open each is kept beside the folder it stood for,
// what it names is left alone, and the library works in a fresh folder.
TEST_F(Recovery, PlantedLinksAreSetAsideAndNeverWrittenThrough) {
    const std::vector<std::string> folders = {"staging", "resources", "editing", "recovered"};
    for (const auto& name : folders) {
        SCOPED_TRACE(name);
        const TemporaryFolder outside;
        const fs::path folder = root() / name;
        // resources/ holds the assets' files, so it is renamed and put back at the end of the
        // round; the other folders are simply deleted.
        if (name == "resources") {
            fs::rename(folder, root() / "resources.real");
        } else {
            fs::remove_all(folder);
        }
        ASSERT_EQ(::symlink(outside.path().c_str(), folder.c_str()), 0);
        // A change that never committed leaves a file in staging: it goes to recovered/.
        if (name == "recovered") writeFile(root() / "staging" / "stray.jpg", makeJpeg(8, 8));

        library_ = openLibrary();
        ASSERT_TRUE(library_);
        // Tested without following links, as a link to a folder would otherwise pass for one.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
        EXPECT_TRUE(fs::is_symlink(root() / (name + ".not-a-folder")));
        addPhoto(dateAt(30));
        EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing is written through the link";
        closeLibrary();
        // Removes the link itself, not the folder it names.
        fs::remove(root() / (name + ".not-a-folder"));
        if (name == "resources") {
            // The fresh folder goes, with the photo this round put in it, so that the real one can
            // take its name back.
            fs::remove_all(folder);
            fs::rename(root() / "resources.real", folder);
        }
    }
}

TEST_F(Recovery, ALinkedResourceFolderIsNeverWrittenThrough) {
    const TemporaryFolder outside;
    const TemporaryFolder outsideOfLibrary; // where the real buckets are moved
    // Every bucket a new photo could go to, as links: set aside at open.
    // With `everyBucket` the real ones the library made go aside too, so the
    // new photo cannot land in one of them by the luck of its identifier.
    auto plantBuckets = [&](bool everyBucket) {
        const char* hex = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            // The two digits of i give the bucket's name: 171 is 10 * 16 + 11, hence "AB".
            const fs::path bucket = root() / "resources" / std::string{hex[i / 16], hex[i % 16]};
            const auto status = fs::symlink_status(bucket);
            if (everyBucket && fs::is_directory(status))
                fs::rename(bucket, outsideOfLibrary.path() / bucket.filename());
            if (everyBucket || !fs::exists(status)) {
                // The status is read afresh because the bucket may just have been moved away. A
                // link already there is kept, since making it again would throw.
                if (fs::is_symlink(fs::symlink_status(bucket))) continue;
                fs::create_directory_symlink(outside.path(), bucket);
            }
        }
    };
    // Only free names get a link, so the assets from SetUp keep their real buckets.
    plantBuckets(false);
    library_ = openLibrary();
    ASSERT_TRUE(library_);
    addPhoto(dateAt(30));
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(userLibrary().count(), 3u);

    // Planted while the library is open: the change cannot put its file
    // there, and says so; nothing goes through the link.
    plantBuckets(true);
    // With a link at each of the 256 names, the new photo meets one whatever its identifier is.
    std::optional<PhotosError> error = library_->performChangesAndWait([&](ChangeRequests& c) {
        c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(16, 16));
    });
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(error);
}

} // namespace photos::test

namespace photos::test {
namespace {

// Everything below a folder, by name, with its bytes.
std::map<std::string, Bytes> contentsOf(const fs::path& folder) {
    // Two such maps are equal only if no file was added, removed, renamed or rewritten.
    std::map<std::string, Bytes> out;
    for (const auto& name : filesBelow(folder))
        out[name] = readFile(folder / name);
    return out;
}

// Moves a folder of the library away (keeping what it holds) and puts a link
// to `target` in its place.
void swapForLink(const fs::path& folder, const fs::path& target) {
    // symlink_status also finds a dangling link. A folder not made yet is passed over and only the
    // link is planted.
    if (fs::exists(fs::symlink_status(folder))) fs::rename(folder, fs::path(folder.string() + ".moved"));
    ASSERT_EQ(::symlink(target.c_str(), folder.c_str()), 0);
}

// The name also picks the branch in the test body, so it must match the strings compared there.
// The expected code separates a change refused outright from one whose file is left waiting in
// staging.
struct SwappedFolder {
    const char* name;
    PhotosError::Code expected;
};

void PrintTo(const SwappedFolder& c, std::ostream* os) {
    *os << c.name;
}

class SwappedWhileOpen : public Recovery, public ::testing::WithParamInterface<SwappedFolder> {};

// A link swapped in for a folder of the library while it is open is never
// written through: the change fails and says so, what the link names stays
// as it was, and nothing is reported saved that is not in the library.
TEST_P(SwappedWhileOpen, TheChangeFailsAndTheLinksTargetIsUntouched) {
    const std::string name = GetParam().name;
    const TemporaryFolder outside;
    writeFile(outside.path() / "theirs.jpg", makeJpeg(8, 8));
    std::function<void()> atStaged;
    PhotoLibrary::Options options;
    options.stepHook = [&](ChangeStep s) {
        // exchange empties atStaged before the call, so the planted step runs once even if this
        // stage is reached again. It stays empty except in the "recovered" case.
        if (s == ChangeStep::filesStaged && atStaged) std::exchange(atStaged, {})();
    };
    library_ = openLibrary(options);
    ASSERT_TRUE(library_);
    const std::size_t assets = userLibrary().count();

    std::optional<PhotosError> error;
    if (name == "editing") {
        // The input and the rendering are made while editing/ is still a real folder; only the
        // saving of the edit meets the link.
        std::shared_ptr<const ContentEditingInput> in;
        library_->requestContentEditingInput(*assetWithIdentifier(plain_), {},
                                             [&](auto i, const std::optional<PhotosError>&) { in = i; });
        drain();
        ASSERT_TRUE(in);
        ContentEditingOutput output(*in);
        writeFile(output.renderedContentPath(), makeJpeg(24, 16));
        output.setAdjustmentData(AdjustmentData{"com.vantorelle.app", "1.0", {3}});
        // The link names a folder holding a file of the rendering's name.
        fs::copy_file(output.renderedContentPath(), outside.path() / output.renderedContentPath().filename());
        swapForLink(root() / "editing", outside.path());
        const auto before = contentsOf(outside.path());
        error = library_->performChangesAndWait([&](ChangeRequests& c) {
            c.changeRequestForAsset(*assetWithIdentifier(plain_)).setContentEditingOutput(output);
        });
        EXPECT_EQ(contentsOf(outside.path()), before);
        // 64 is the original's width; a saved edit would show the rendering's 24.
        EXPECT_EQ(assetWithIdentifier(plain_)->pixelWidth(), 64) << "the edit is not saved";
    } else {
        const auto before = contentsOf(outside.path());
        error = library_->performChangesAndWait([&](ChangeRequests& c) {
            auto& request = c.creationRequestForAsset();
            request.addResource(AssetResourceType::photo, makeJpeg(16, 16));
            const std::string id = request.localIdentifier();
            if (name == "staging") swapForLink(root() / "staging", outside.path());
            if (name == "bucket") swapForLink(root() / "resources" / id.substr(0, 2), outside.path());
            if (name == "recovered")
                // A file already where the photo goes sets the staged one
                // aside, into recovered/.
                atStaged = [&, id] {
                    const auto staged = filesBelow(root() / "staging");
                    ASSERT_EQ(staged.size(), 1u);
                    // The resource's 36-character identifier follows another 36 characters and a
                    // separator, so it begins at 36 + 1 = 37.
                    const std::string resource = staged.begin()->substr(37, 36);
                    const fs::path place = root() / detail::LibraryLayout::resourcePath(
                                                        id, AssetResourceType::photo, resource, "jpg");
                    fs::create_directories(place.parent_path()); // made only with the photo's file
                    // One byte is enough to occupy the photo's final place with content that is
                    // not the photo's.
                    writeFile(place, Bytes{1});
                    swapForLink(root() / "recovered", outside.path());
                };
        });
        EXPECT_EQ(contentsOf(outside.path()), before);
        if (GetParam().expected == PhotosError::Code::fileError) {
            EXPECT_EQ(userLibrary().count(), assets) << "a refused save is not saved";
        } else {
            // With its place taken and recovered/ a link, the staged file can go to neither, so it
            // has to stay where it is.
            EXPECT_EQ(filesBelow(root() / "staging").size(), 1u) << "the photo waits in staging";
        }
    }
    // Stops here without an error, because the lines below read its code and message.
    ASSERT_TRUE(error) << "the change cannot be a success";
    EXPECT_EQ(error->code, GetParam().expected) << error->message;
    if (GetParam().expected == PhotosError::Code::fileError) {
        EXPECT_NE(error->message.find("symbolic link"), std::string::npos) << error->message;
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, SwappedWhileOpen,
                         ::testing::Values(SwappedFolder{"staging", PhotosError::Code::fileError},
                                           SwappedFolder{"bucket", PhotosError::Code::fileError},
                                           SwappedFolder{"editing", PhotosError::Code::fileError},
                                           SwappedFolder{"recovered",
                                                         PhotosError::Code::recordedFilePending}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace photos::test
