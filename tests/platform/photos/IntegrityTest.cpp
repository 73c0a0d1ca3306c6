// No photo reported saved is lost from the index, whatever happens to the
// index or to the process: a kill while the index is rebuilt, an index
// damaged past its first pages, rows lost with the write-ahead log, a file
// that cannot be put in place, a second process, and a writer killed at
// random moments.
//
// The other processes are this test executable run again with only
// IntegrityChild.Run selected and its orders in the environment.

#include "PhotosTestSupport.h"

#include <chrono>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace photos::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* rootVariable = "VANTORELLE_PHOTOS_CHILD_ROOT";
constexpr const char* taskVariable = "VANTORELLE_PHOTOS_CHILD_TASK";
constexpr const char* countVariable = "VANTORELLE_PHOTOS_CHILD_COUNT";

// ---- the other process ----

/// "open": opens the library and holds it. "save": saves photos one change
/// at a time, reporting each identifier once saved; after COUNT of them (0:
/// never) it says "done" and holds the library. It reports "b" before opening
/// and "o" once open; it holds until killed.
TEST(IntegrityChild, Run) {
    const char* root = std::getenv(rootVariable);
    if (!root) GTEST_SKIP() << "runs only as the integrity tests' other process";
    std::string task = std::getenv(taskVariable);
    int count = std::getenv(countVariable) ? std::atoi(std::getenv(countVariable)) : 0;

    dispatch::ScopedManualScheduler scheduler;
    auto prompt = std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::authorized, true);
    PhotoLibrary::Options options;
    options.rootPath = root;
    options.prompt = prompt;
    reportToParent("b");
    auto library = PhotoLibrary::open(options);
    ASSERT_TRUE(library);
    reportToParent("o");
    if (task == "save") {
        const Bytes photo = makeJpeg(16, 12);
        for (int n = 0; count == 0 || n < count; ++n) {
            std::string identifier;
            auto error = library->performChangesAndWait([&](ChangeRequests& changes) {
                auto& request = changes.creationRequestForAsset();
                request.addResource(AssetResourceType::photo, photo);
                identifier = request.localIdentifier();
            });
            if (!error) reportToParent(identifier + "\n");
        }
        reportToParent("done\n");
    }
    for (;;)
        ::pause(); // until killed
}

// ---- helpers ----

class Integrity : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
    }

    std::unique_ptr<ChildProcess> startChild(const std::string& task, int count = 0) {
        return std::make_unique<ChildProcess>(
            "IntegrityChild.Run",
            std::vector<std::string>{std::string(rootVariable) + "=" + root().string(),
                                     std::string(taskVariable) + "=" + task,
                                     std::string(countVariable) + "=" + std::to_string(count)});
    }

    /// Adds the photos in one change; their identifiers.
    std::set<std::string> addPhotos(std::size_t n) {
        static const Bytes jpeg = makeJpeg(8, 8);
        std::set<std::string> out;
        auto error = library_->performChangesAndWait([&](ChangeRequests& changes) {
            for (std::size_t i = 0; i < n; ++i) {
                auto& request = changes.creationRequestForAsset();
                request.addResource(AssetResourceType::photo, jpeg);
                request.setCreationDate(dateAt(static_cast<double>(i)));
                out.insert(request.localIdentifier());
            }
        });
        EXPECT_FALSE(error) << error->message;
        return out;
    }

    /// The identifiers in the library whose photo file is in place.
    std::set<std::string> assetsWithFiles() {
        std::set<std::string> out;
        auto all = userLibrary();
        for (std::size_t i = 0; i < all.count(); ++i) {
            auto asset = all.objectAt(i);
            if (!asset) continue;
            const AssetResource* photo = asset->resource(AssetResourceType::photo);
            if (photo && fs::is_regular_file(photo->filePath())) out.insert(asset->localIdentifier());
        }
        return out;
    }

    static bool includes(const std::set<std::string>& all, const std::set<std::string>& some) {
        return std::includes(all.begin(), all.end(), some.begin(), some.end());
    }

    /// Opens the library while capturing what it says.
    std::string openSaying() {
        ::testing::internal::CaptureStderr();
        library_ = openLibrary();
        return ::testing::internal::GetCapturedStderr();
    }
};

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

/// Random bytes over every page from the third on.
void damagePastFirstPages(const fs::path& index) {
    Bytes bytes = readFile(index);
    ASSERT_GT(bytes.size(), 3 * 4096u);
    std::mt19937 random(23);
    for (std::size_t i = 2 * 4096; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(random());
    writeFile(index, bytes);
}

// ---- a kill while the index is rebuilt ----

TEST_F(Integrity, AKillWhileTheIndexIsRebuiltLosesNoAsset) {
    auto saved = addPhotos(1500);
    closeLibrary();
    {
        Bytes index = readFile(root() / "library.sqlite");
        std::fill(index.begin(), index.begin() + 16, 0);
        writeFile(root() / "library.sqlite", index);
    }

    // How long an opening that rebuilds takes, on a copy.
    TemporaryFolder copyFolder;
    fs::path copy = copyFolder.path() / "library";
    fs::copy(root(), copy, fs::copy_options::recursive);
    auto timed = std::make_unique<ChildProcess>(
        "IntegrityChild.Run", std::vector<std::string>{std::string(rootVariable) + "=" + copy.string(),
                                                       std::string(taskVariable) + "=open"});
    ASSERT_EQ(timed->readByte(), 'b');
    auto started = Clock::now();
    ASSERT_EQ(timed->readByte(), 'o');
    auto rebuild = Clock::now() - started;
    timed.reset();

    // Kills spread over that time: most land after the new schema is in
    // and before the rebuild has committed.
    for (int k = 1; k <= 8; ++k) {
        auto child = startChild("open");
        ASSERT_EQ(child->readByte(), 'b');
        std::this_thread::sleep_for(rebuild * k / 10);
        child->kill();
    }
    std::string said = openSaying();
    EXPECT_EQ(assetsWithFiles(), saved) << said;
}

// ---- an index damaged past its first pages ----

struct DamageCase {
    const char* name;
    /// Damages the index of the closed library; true when it reopened and
    /// still showed the photos (which the case then checks again).
    bool afterKill; // else after a clean close
    bool whileOpen; // damaged under an open library, found by a later query
    bool byChange;  // found by a change, else by a fetch
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedPages : public Integrity, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedPages, TheIndexIsMovedAsideAndRebuiltFromTheFiles) {
    const auto& c = GetParam();
    auto saved = addPhotos(300);
    closeLibrary();
    if (c.afterKill) {
        auto child = startChild("open");
        ASSERT_EQ(child->readByte(), 'b');
        ASSERT_EQ(child->readByte(), 'o');
        child->kill();
    }
    fs::path index = root() / "library.sqlite";
    std::string said;
    ::testing::internal::CaptureStderr();
    if (c.whileOpen) {
        library_ = openLibrary();
        damagePastFirstPages(index);
    } else {
        damagePastFirstPages(index);
        library_ = openLibrary();
    }
    ASSERT_TRUE(library_);
    std::string added;
    if (c.byChange) {
        added = addPhoto(dateAt(1000));
        saved.insert(added);
    } else {
        userLibrary();
        drain(); // the damage found on the fetch's thread is seen to on the queue
    }
    said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(assetsWithFiles(), saved) << said;
    EXPECT_EQ(countOf(said, "it was moved to"), 1u) << said;
    EXPECT_EQ(said.find("not an error"), std::string::npos) << "SQLite's first words on the damage: " << said;
    EXPECT_NE(said.find("No file was deleted"), std::string::npos) << said;
    bool kept = false;
    for (const auto& e : fs::directory_iterator(root()))
        kept = kept || e.path().filename().string().rfind("library.sqlite.unreadable-", 0) == 0;
    EXPECT_TRUE(kept);
    // And it goes on saving.
    saved.insert(addPhoto(dateAt(2000)));
    reopen();
    EXPECT_EQ(assetsWithFiles(), saved);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedPages,
                         ::testing::Values(DamageCase{"atRestThenSave", false, false, true},
                                           DamageCase{"atRestThenFetch", false, false, false},
                                           DamageCase{"afterAKill", true, false, false},
                                           DamageCase{"whileOpenThenFetch", false, true, false},
                                           DamageCase{"whileOpenThenSave", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage made between two runs, after a clean close, one page at a time:
// the first fetch after opening already shows every saved photo.
TEST_F(Integrity, DamageBetweenRunsIsFoundBeforeTheFirstFetch) {
    const auto saved = addPhotos(300);
    closeLibrary();
    const fs::path index = root() / "library.sqlite";
    ASSERT_FALSE(fs::exists(root() / "library.sqlite-wal") &&
                 fs::file_size(root() / "library.sqlite-wal") > 0);
    const Bytes clean = readFile(index);
    const std::size_t pages = clean.size() / 4096;
    ASSERT_GT(pages, 3u);
    std::mt19937 random(29);
    for (std::size_t page = 1; page < pages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        Bytes damaged = clean;
        for (std::size_t i = page * 4096; i < (page + 1) * 4096; ++i)
            damaged[i] = static_cast<std::uint8_t>(random());
        for (const char* extra : {"library.sqlite-wal", "library.sqlite-shm"})
            fs::remove(root() / extra);
        writeFile(index, damaged);
        ::testing::internal::CaptureStderr();
        library_ = openLibrary();
        const std::size_t shown = library_ ? userLibrary().count() : 0;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown, saved.size()) << said;
        closeLibrary();
    }
}

// ---- rows lost from an index that still opens ----

struct LostRowsCase {
    const char* name;
    /// Done while the writer holds the library with its photos saved.
    std::function<void(const fs::path& root, const std::vector<std::string>& saved)> harm;
    /// What the library must say on reopening.
    const char* said;
    bool everyPhotoBack;
};

void PrintTo(const LostRowsCase& c, std::ostream* os) {
    *os << c.name;
}

class LostRows : public Integrity, public ::testing::WithParamInterface<LostRowsCase> {};

TEST_P(LostRows, AreMatchedBackToTheFilesAfterAnUncleanShutdown) {
    const auto& c = GetParam();
    auto before = addPhotos(5);
    closeLibrary();
    std::vector<std::string> saved;
    {
        auto child = startChild("save", 50);
        ASSERT_EQ(child->readByte(), 'b');
        ASSERT_EQ(child->readByte(), 'o');
        for (auto line = child->readLine(); line && *line != "done"; line = child->readLine())
            saved.push_back(*line);
        ASSERT_EQ(saved.size(), 50u);
        c.harm(root(), saved);
        EXPECT_TRUE(child->kill());
    }
    std::string said = openSaying();
    EXPECT_EQ(countOf(said, c.said), 1u) << said;
    auto present = assetsWithFiles();
    EXPECT_TRUE(includes(present, before));
    std::size_t back = 0;
    for (const auto& id : saved)
        back += present.count(id);
    EXPECT_EQ(back, c.everyPhotoBack ? 50u : 49u) << said;
    EXPECT_EQ(userLibrary().count(), 55u) << "no row is dropped";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostRows,
    ::testing::Values(LostRowsCase{"writeAheadLogDeleted",
                                   [](const fs::path& root, const std::vector<std::string>&) {
                                       fs::remove(root / "library.sqlite-wal");
                                   },
                                   "they were added back from their files", true},
                      LostRowsCase{"fileRemoved",
                                   [](const fs::path& root, const std::vector<std::string>& saved) {
                                       // Not the last one, whose change is still in the journal.
                                       const std::string& victim = saved.at(10);
                                       fs::path bucket = root / "resources" / victim.substr(0, 2);
                                       for (const auto& e : fs::directory_iterator(bucket))
                                           if (e.path().filename().string().rfind(victim, 0) == 0)
                                               fs::remove(e.path());
                                   },
                                   "are missing from", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a file that cannot be put in place ----

struct BlockedCase {
    const char* name;
    /// What gets the library to try the move again once the blocking file is gone.
    bool byReopening; // else by the next change
    /// Reopens once more while still blocked, first.
    bool reopenWhileBlocked;
};

void PrintTo(const BlockedCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockedMove : public Integrity, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedMove, FailsTheChangeAndIsFinishedLater) {
    const auto& c = GetParam();
    // A file where the photo's folder would be made: the move after the
    // commit fails, as it does with no inode left or resources/ read-only.
    fs::path blocker;
    std::string id;
    auto error = library_->performChangesAndWait([&](ChangeRequests& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResource(AssetResourceType::photo, makeJpeg(20, 10, std::nullopt, 5));
        id = request.localIdentifier();
        blocker = root() / "resources" / id.substr(0, 2);
        writeFile(blocker, Bytes{1});
    });
    ASSERT_TRUE(error) << "a save whose file is not in place is not a success";
    EXPECT_EQ(error->code, PhotosError::Code::recordedFilePending)
        << "told apart from a change that never happened";
    EXPECT_EQ(filesBelow(root() / "staging").size(), 1u);

    if (c.reopenWhileBlocked) {
        reopen();
        EXPECT_TRUE(assetWithIdentifier(id)) << "the row of a file still in staging stays";
        EXPECT_EQ(filesBelow(root() / "staging").size(), 1u) << "kept for the next try";
        EXPECT_TRUE(filesBelow(root() / "recovered").empty());
    }
    fs::remove(blocker);
    if (c.byReopening)
        reopen();
    else
        addPhoto(dateAt(50));

    auto asset = assetWithIdentifier(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(readFile(asset->resource(AssetResourceType::photo)->filePath()),
              makeJpeg(20, 10, std::nullopt, 5));
    EXPECT_TRUE(filesBelow(root() / "staging").empty());
    reopen();
    EXPECT_TRUE(assetsWithFiles().count(id));
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedMove,
                         ::testing::Values(BlockedCase{"atTheNextChange", false, false},
                                           BlockedCase{"atTheNextOpening", true, false},
                                           BlockedCase{"afterAnOpeningStillBlocked", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a second process ----

TEST_F(Integrity, RemovingTheLockFileLetsNoSecondProcessIn) {
    closeLibrary();
    auto child = startChild("open");
    ASSERT_EQ(child->readByte(), 'b');
    ASSERT_EQ(child->readByte(), 'o');
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root()))
        if (e.path().filename().string().find("lock") != std::string::npos) fs::remove(e.path(), ec);
    PhotoLibrary::Options options;
    options.rootPath = root();
    PhotosError error;
    EXPECT_FALSE(PhotoLibrary::open(options, &error));
    EXPECT_EQ(error.code, PhotosError::Code::libraryInUse);
    child->kill();
    library_ = openLibrary();
    EXPECT_TRUE(library_);
}

// ---- a writer killed at random moments ----

TEST_F(Integrity, AWriterKilledAtRandomMomentsLosesNoSavedPhoto) {
    closeLibrary();
    std::set<std::string> saved;
    std::mt19937 random(20231218);
    std::uniform_int_distribution<int> delayMs(0, 80);
    for (int kill = 0; kill < 30; ++kill) {
        {
            auto child = startChild("save");
            ASSERT_EQ(child->readByte(), 'b');
            ASSERT_EQ(child->readByte(), 'o'); // killed while saving, at any step of a change
            auto stopAt = Clock::now() + std::chrono::milliseconds(delayMs(random));
            // Read what it reports while waiting, so the pipe never fills.
            while (Clock::now() < stopAt) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stopAt - Clock::now());
                auto c = child->readByte(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
                if (!c) break;
                std::string line(1, *c);
                auto rest = child->readLine(1000);
                ASSERT_TRUE(rest);
                saved.insert(line + *rest);
            }
            child->kill();
            // Reports written before the kill are still in the pipe.
            for (auto c = child->readByte(0); c; c = child->readByte(0)) {
                auto rest = child->readLine(0);
                if (rest) saved.insert(std::string(1, *c) + *rest);
            }
        }
        library_ = openLibrary();
        ASSERT_TRUE(library_);
        auto present = assetsWithFiles();
        ASSERT_TRUE(includes(present, saved))
            << "after kill " << kill << ": " << saved.size() << " saved, " << present.size() << " present";
        EXPECT_TRUE(filesBelow(root() / "staging").empty());
        closeLibrary();
    }
    EXPECT_FALSE(saved.empty());
}

} // namespace
} // namespace photos::test
