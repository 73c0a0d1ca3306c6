// Filling a lost index from the library's files: the opening says that it
// rebuilds and, every few seconds, how far it is, and a filling cut short
// after some of its commits goes on from there.

#include "PhotosTestSupport.h"

#include "platform/photos/RebuildProgress.h"

#include <sqlite3.h>

namespace photos::test {
namespace {

namespace fs = std::filesystem;
using detail::RebuildProgress;
using namespace std::chrono_literals;

// ---- how far it is ----

struct ProgressCase {
    const char* name;
    std::size_t folders;
    /// (seconds since the start, files) of each folder done, in order
    std::vector<std::pair<double, std::size_t>> done;
    std::vector<std::string> said;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.name;
}

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, IsSaidEveryFewSecondsAndNeverForTheLastFolder) {
    const ProgressCase& c = GetParam();
    const auto start = RebuildProgress::Clock::time_point() + 100s;
    RebuildProgress progress("rebuilding", c.folders, start, 3s);
    std::vector<std::string> said;
    for (auto [seconds, files] : c.done) {
        auto at = start + std::chrono::duration_cast<RebuildProgress::Clock::duration>(
                              std::chrono::duration<double>(seconds));
        if (auto line = progress.folderDone(files, at)) said.push_back(*line);
    }
    EXPECT_EQ(said, c.said);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Progress,
    ::testing::Values(
        ProgressCase{"quickPassSaysNothing", 4, {{0.5, 10}, {1, 10}, {1.5, 10}, {2, 10}}, {}},
        ProgressCase{"everyThreeSeconds",
                     8,
                     {{1, 100}, {3, 100}, {4, 100}, {5.9, 100}, {6.1, 100}, {8, 100}, {9.2, 100}, {9.5, 100}},
                     {"rebuilding: 200 files so far, about 25 % of the library",
                      "rebuilding: 500 files so far, about 62 % of the library",
                      "rebuilding: 700 files so far, about 87 % of the library"}},
        ProgressCase{"aLongFolderThenTheLast",
                     2,
                     {{10, 5000}, {20, 10}},
                     {"rebuilding: 5000 files so far, about 50 % of the library"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the opening says ----

class Rebuild : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
    }

    std::string openSaying() {
        ::testing::internal::CaptureStderr();
        library_ = openLibrary();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(Rebuild, ALostIndexIsSaidToBeRebuiltBeforeTheLibraryOpens) {
    const std::string a = addPhoto(dateAt(1)), b = addPhoto(dateAt(2));
    closeLibrary();
    fs::remove(root() / "library.sqlite");

    const std::string said = openSaying();
    ASSERT_TRUE(library_);
    const auto rebuilding = said.find("Photo library: the index is being rebuilt from the files in " +
                                      (root() / "resources").string());
    const auto readded = said.find("re-added 2 assets from their files");
    ASSERT_NE(rebuilding, std::string::npos) << said;
    ASSERT_NE(readded, std::string::npos) << said;
    EXPECT_LT(rebuilding, readded) << said;
    EXPECT_EQ(identifiers(userLibrary()), (std::vector<std::string>{a, b}));
}

TEST_F(Rebuild, ANewLibrarySaysNothingOfRebuilding) {
    closeLibrary();
    TemporaryFolder fresh;
    PhotoLibrary::Options options;
    options.rootPath = fresh.path() / "library";
    ::testing::internal::CaptureStderr();
    auto library = openLibrary(options);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(library);
    EXPECT_EQ(said, "");
}

// Each few seconds of a long filling is committed: a process killed then
// leaves an index that holds some of the assets and is still marked to be
// filled. The next opening adds the rest, once each, and sets nothing aside.
TEST_F(Rebuild, AFillingCutShortAfterSomeCommitsGoesOnFromThere) {
    std::vector<std::string> all;
    for (int i = 0; i < 40; ++i)
        all.push_back(addPhoto(dateAt(i)));
    std::sort(all.begin(), all.end());
    const auto files = filesBelow(root() / "resources");
    closeLibrary();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root() / "library.sqlite").c_str(), &db), SQLITE_OK);
        // What had been committed: the assets of the first folders.
        const std::string last = all[all.size() / 2];
        const std::string sql =
            "DELETE FROM resource WHERE asset_id IN (SELECT id FROM asset WHERE identifier > '" + last +
            "'); DELETE FROM asset WHERE identifier > '" + last +
            "'; UPDATE meta SET value = 1 WHERE key = 'rebuildDue';";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    const std::string said = openSaying();
    ASSERT_TRUE(library_);
    auto found = identifiers(userLibrary());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, all) << said;
    EXPECT_EQ(filesBelow(root() / "resources"), files);
    EXPECT_TRUE(filesBelow(root() / "recovered").empty()) << said;
    EXPECT_NE(said.find("re-added " + std::to_string(all.size() - all.size() / 2 - 1) + " assets"),
              std::string::npos)
        << said;
}

} // namespace
} // namespace photos::test
