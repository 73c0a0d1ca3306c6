// A writer process is stopped at each step of a change and killed with
// SIGKILL; the library reopened afterwards must be consistent: every row has
// its files, every file under resources/ has its row, nothing is left in
// staging, and no byte of the interrupted change is lost.
//
// The writer is this same test executable run again with only the
// CrashWriter test selected and its orders in the environment.

#include "PhotosTestSupport.h"

#include <unistd.h>

namespace photos::test {
namespace {

namespace fs = std::filesystem;

// The writer's orders. The root also serves as the switch: a normal test run does not set it, and
// CrashWriter then skips itself.
constexpr const char* rootVariable = "VANTORELLE_PHOTOS_CRASH_ROOT";
constexpr const char* stepVariable = "VANTORELLE_PHOTOS_CRASH_STEP";
constexpr const char* scenarioVariable = "VANTORELLE_PHOTOS_CRASH_SCENARIO";
constexpr const char* targetVariable = "VANTORELLE_PHOTOS_CRASH_TARGET";
constexpr const char* sourceVariable = "VANTORELLE_PHOTOS_CRASH_SOURCE";

// The payloads of the "create" change, made the same way in both processes.
std::vector<Bytes> createdPayloads() {
    // The widths differ between all payloads, so a search by content can tell which of them was
    // found.
    return {makeJpeg(20, 10, std::nullopt, 1), makeJpeg(22, 10, std::nullopt, 2)};
}
Bytes filePayload() {
    return makeJpeg(24, 10, std::nullopt, 3);
}
Bytes renderedPayload() {
    return makeJpeg(30, 20, std::nullopt, 4);
}

// The names go into failure messages and also into the names of the generated tests.
const char* stepName(ChangeStep s) {
    switch (s) {
    case ChangeStep::filesStaged:
        return "filesStaged";
    case ChangeStep::rowsWritten:
        return "rowsWritten";
    case ChangeStep::committed:
        return "committed";
    case ChangeStep::movingFiles:
        return "movingFiles";
    case ChangeStep::filesMoved:
        return "filesMoved";
    }
    return "?";
}

// ---- the writer ----

TEST(CrashWriter, Run) {
    const char* root = std::getenv(rootVariable);
    if (!root) GTEST_SKIP() << "runs only as the crash tests' writer process";
    // The step travels as the number of its enumerator. Both processes run the same executable, so
    // they agree on it.
    int stopAt = std::atoi(std::getenv(stepVariable));
    std::string scenario = std::getenv(scenarioVariable);
    std::string target = std::getenv(targetVariable) ? std::getenv(targetVariable) : "";

    // The writer has no running main loop; callbacks wait here until runUntilIdle runs them.
    dispatch::ScopedManualScheduler scheduler;
    auto prompt = std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::authorized, true);
    PhotoLibrary::Options options;
    options.rootPath = root;
    options.prompt = prompt;
    // Called from within the change at each step. At the chosen one it reports and never returns,
    // which freezes the files and the database as they are at that moment. The report comes first,
    // so the parent kills the writer only once the step is reached.
    options.stepHook = [&](ChangeStep step) {
        if (static_cast<int>(step) != stopAt) return;
        reportToParent("s");
        // pause returns after a handled signal, so it is repeated.
        for (;;)
            ::pause(); // until killed
    };
    auto library = PhotoLibrary::open(options);
    ASSERT_TRUE(library);
    auto asset = library->fetchAssets(std::vector<std::string>{target}).firstObject();

    std::optional<ContentEditingOutput> output;
    // An edit needs its input and a written rendering before the change begins. The rendering is
    // thus already in the editing area when the writer dies at any step.
    if (scenario == "edit") {
        std::shared_ptr<const ContentEditingInput> input;
        library->requestContentEditingInput(*asset, {}, [&](auto in, const auto&) { input = in; });
        scheduler->runUntilIdle();
        ASSERT_TRUE(input);
        output.emplace(*input);
        writeFile(output->renderedContentPath(), renderedPayload());
        output->setAdjustmentData(AdjustmentData{"com.vantorelle.app", "1.0", {9, 9}});
    }
    auto error = library->performChangesAndWait([&](ChangeRequests& changes) {
        if (scenario == "create") {
            for (const auto& payload : createdPayloads())
                changes.creationRequestForAsset().addResource(AssetResourceType::photo, payload);
            // One asset comes from a file and the others from memory, so both ways of adding a
            // resource are interrupted.
            changes.creationRequestForAsset().addResource(AssetResourceType::photo,
                                                          fs::path(std::getenv(sourceVariable)));
        } else if (scenario == "edit") {
            changes.changeRequestForAsset(*asset).setContentEditingOutput(*output);
        } else if (scenario == "revert") {
            changes.changeRequestForAsset(*asset).revertAssetContentToOriginal();
        } else if (scenario == "delete") {
            changes.deleteAsset(*asset);
        } else if (scenario == "favourite") {
            changes.changeRequestForAsset(*asset).setFavorite(true);
        }
    });
    // The step never came (this change has no such step): say so and end.
    reportToParent(error ? "f" : "e");
}

// ---- the tests ----

struct CrashCase {
    std::string scenario;
    ChangeStep step;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.scenario << " at " << stepName(c.step);
}

class CrashConsistency : public LibraryTest, public ::testing::WithParamInterface<CrashCase> {
protected:
    // Leaves two assets with four files: plain_ has its original, edited_ has an original, a
    // rendering and adjustment data. The counts in the test build on these numbers.
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
        plain_ = addPhoto(dateAt(1), makeHeic(64, 48));
        // An edited photo, to revert.
        AdjustmentData adjustment{"com.vantorelle.app", "1.0", {1}};
        ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& c) {
            auto& r = c.creationRequestForAsset();
            r.addResource(AssetResourceType::photo, makeJpeg(50, 40));
            r.addResource(AssetResourceType::fullSizePhoto, makeJpeg(25, 20));
            r.addResource(AssetResourceType::adjustmentData, adjustment.encoded());
            r.setCreationDate(dateAt(2));
            // The identifier is known before the commit, so it can be taken inside the block.
            edited_ = r.localIdentifier();
        }));
        writeFile(source_.path() / "source.jpg", filePayload());
    }

    /// Runs the writer until it reaches the step, then kills it. False when
    /// it ended without reaching the step.
    bool runWriterAndKill(const std::string& scenario, ChangeStep step, const std::string& target) {
        closeLibrary(); // the writer needs the library's lock
        char report = 0;
        {
            // The inner block ends the writer object's life before the library is reopened, since
            // both need the same lock.
            ChildProcess writer(
                "CrashWriter.Run",
                {std::string(rootVariable) + "=" + root().string(),
                 std::string(stepVariable) + "=" + std::to_string(static_cast<int>(step)),
                 std::string(scenarioVariable) + "=" + scenario, std::string(targetVariable) + "=" + target,
                 std::string(sourceVariable) + "=" + (source_.path() / "source.jpg").string()});
            auto said = writer.readByte();
            // The writer says s at the step, e when the change ended without it and f when the
            // change failed; 0 stands for silence. Anything but s makes this method return false.
            report = said.value_or(0);
            EXPECT_TRUE(said) << "the writer said nothing";
            EXPECT_NE(report, 'f') << "the writer's change failed";
            bool killed = writer.kill();
            // After an e the process may have ended by itself, so whether the kill hit is checked
            // only for a stopped writer.
            if (report == 's') {
                EXPECT_TRUE(killed);
            }
        }
        library_ = openLibrary();
        return report == 's';
    }

    /// Rows and files agree, and nothing waits in staging or editing.
    void expectConsistent() {
        // Collects the paths in the form filesBelow gives them. Comparing the two sets then finds
        // a file without a row as well as a row without its file.
        std::set<std::string> referenced;
        auto all = userLibrary();
        for (std::size_t i = 0; i < all.count(); ++i) {
            auto asset = all.objectAt(i);
            ASSERT_TRUE(asset);
            EXPECT_TRUE(asset->resource(AssetResourceType::photo)) << asset->localIdentifier();
            // A rendering and its adjustment data come as a pair; one without the other would be
            // half an edit.
            EXPECT_EQ(asset->resource(AssetResourceType::fullSizePhoto) != nullptr,
                      asset->resource(AssetResourceType::adjustmentData) != nullptr);
            for (const auto& r : asset->resources()) {
                EXPECT_TRUE(fs::exists(r.filePath())) << r.filePath();
                referenced.insert(fs::relative(r.filePath(), root() / "resources").string());
            }
        }
        EXPECT_EQ(filesBelow(root() / "resources"), referenced);
        EXPECT_TRUE(filesBelow(root() / "staging").empty());
        EXPECT_TRUE(filesBelow(root() / "editing").empty());
    }

    /// True when some file below the folder holds exactly these bytes.
    bool holds(const fs::path& folder, const Bytes& bytes) {
        // Compares whole contents, since the test does not know what names the files were given.
        for (const auto& f : filesBelow(folder))
            if (readFile(folder / f) == bytes) return true;
        return false;
    }

    TemporaryFolder source_;
    std::string plain_;
    std::string edited_;
};

TEST_P(CrashConsistency, TheLibraryIsConsistentAfterTheWriterIsKilled) {
    const auto& c = GetParam();
    const std::string& target = c.scenario == "revert" ? edited_ : plain_;
    // Listed before the writer runs, to compare with what is left after the kill.
    auto before = filesBelow(root() / "resources");
    bool killed = runWriterAndKill(c.scenario, c.step, target);
    if (!killed) {
        // This change has no such step (no file to move): it simply ran.
        EXPECT_EQ(c.scenario, "favourite");
    }
    expectConsistent();
    // Relies on the enumerators following the order of the steps. A kill at filesStaged or
    // rowsWritten must leave the old state, and one at committed or later the new state. An edit
    // killed at rowsWritten, for example, has no adjustments and its rendering lies in recovered.
    // A writer that was not stopped has finished its change, so it counts as committed.
    bool committed = !killed || c.step >= ChangeStep::committed;
    auto asset = assetWithIdentifier(target);
    std::string message = std::string(c.scenario) + " at " + stepName(c.step);

    if (c.scenario == "create") {
        // The two assets of SetUp, plus two from memory and one from the file.
        EXPECT_EQ(userLibrary().count(), committed ? 5u : 2u) << message;
        for (const Bytes& payload : {createdPayloads()[0], createdPayloads()[1], filePayload()}) {
            // Filed when committed, kept aside when not: never lost.
            EXPECT_TRUE(holds(root() / (committed ? "resources" : "recovered"), payload)) << message;
        }
    } else if (c.scenario == "edit") {
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->hasAdjustments(), committed) << message;
        if (committed) {
            EXPECT_EQ(readFile(asset->resource(AssetResourceType::fullSizePhoto)->filePath()),
                      renderedPayload());
        } else {
            EXPECT_TRUE(holds(root() / "recovered", renderedPayload())) << message;
        }
    } else if (c.scenario == "revert") {
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->hasAdjustments(), !committed) << message;
        // A completed revert removes the rendering and the adjustment data, so four files become
        // two; an interrupted one leaves all four.
        EXPECT_EQ(filesBelow(root() / "resources").size(), before.size() - (committed ? 2 : 0)) << message;
    } else if (c.scenario == "delete") {
        EXPECT_EQ(asset == nullptr, committed) << message;
        if (!committed) {
            // A deletion that was not committed must not have touched a file. For a committed one,
            // expectConsistent has already shown that no file without a row remains.
            EXPECT_EQ(filesBelow(root() / "resources"), before);
        }
    } else if (c.scenario == "favourite") {
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->isFavorite(), committed) << message;
    }

    // And the library goes on working.
    addPhoto(dateAt(100));
    // Checked again after a further photo, to show that the recovered library can still commit a
    // change and file its resources.
    expectConsistent();
}

// Five scenarios at five steps give 25 cases. A scenario without a certain step still gets its
// case, and the test then expects the change to have run to its end.
std::vector<CrashCase> crashCases() {
    std::vector<CrashCase> out;
    for (const char* scenario : {"create", "edit", "revert", "delete", "favourite"})
        for (auto step : {ChangeStep::filesStaged, ChangeStep::rowsWritten, ChangeStep::committed,
                          ChangeStep::movingFiles, ChangeStep::filesMoved})
            out.push_back({scenario, step});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Steps, CrashConsistency, ::testing::ValuesIn(crashCases()), [](const auto& info) {
    return info.param.scenario + "_" + stepName(info.param.step);
});

} // namespace
} // namespace photos::test
