// The store-review request 2 s after the review comes into view: the launch
// count, the version last asked about, the screen still on top and a
// foreground window; one request pending at most.

#include "tests/MediaBrowser/ReviewTestSupport.h"

#include "platform/foundation/Bundle.h"

using namespace review::test;

namespace {

std::string buildVersion() {
    return foundation::Bundle::main().buildVersion();
}

struct PromptCase {
    const char* name;
    int launches;
    bool storedSameVersion;
    bool popBeforeTwoSeconds;
    bool inactive;
    bool pushPopPush;
    int requests;
};

void PrintTo(const PromptCase& c, std::ostream* os) {
    *os << c.name;
}

class ReviewPrompt : public ReviewTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(ReviewPrompt, AsksOnlyWhenEverythingHolds) {
    const PromptCase& c = GetParam();
    ASSERT_FALSE(buildVersion().empty());
    auto& defaults = foundation::UserDefaults::standard();
    defaults.set(PreviewController::launchCountKey, c.launches);
    if (c.storedSameVersion)
        defaults.set(PreviewController::lastVersionKey, buildVersion());
    else
        defaults.removeObject(PreviewController::lastVersionKey);
    activeWindow = !c.inactive;
    show();
    advance(1.0);
    if (c.popBeforeTwoSeconds) navigation->popViewController(false);
    if (c.pushPopPush) {
        navigation->popViewController(false);
        navigation->pushViewController(std::make_shared<TestPreviewController>(environment()), false);
    }
    advance(1.5);
    EXPECT_EQ(storeReview.requestCount(), c.requests);
    if (c.requests > 0) {
        EXPECT_EQ(defaults.stringForKey(PreviewController::lastVersionKey), buildVersion());
        EXPECT_EQ(defaults.integerForKey(PreviewController::launchCountKey), 0);
    } else {
        EXPECT_EQ(defaults.integerForKey(PreviewController::launchCountKey), c.launches) << "nothing stored";
    }
    // Coming into view again in the same version asks no more.
    defaults.set(PreviewController::launchCountKey, 40);
    navigation->pushViewController(std::make_shared<TestPreviewController>(environment()), false);
    advance(2.5);
    EXPECT_EQ(storeReview.requestCount(),
              c.requests + (c.requests == 0 && !c.storedSameVersion && !c.inactive));
}

INSTANTIATE_TEST_SUITE_P(Table, ReviewPrompt,
                         ::testing::Values(PromptCase{"Nineteen", 19, false, false, false, false, 0},
                                           PromptCase{"Twenty", 20, false, false, false, false, 1},
                                           PromptCase{"StoredVersion", 25, true, false, false, false, 0},
                                           PromptCase{"PoppedWithinTwoSeconds", 20, false, true, false, false,
                                                      0},
                                           PromptCase{"InactiveWindow", 20, false, false, true, false, 0},
                                           PromptCase{"PushPopPush", 20, false, false, false, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

/// The fixture's life cycle, run by hand.
class FolderProbe : public ReviewTest {
public:
    void TestBody() override {}
    using ReviewTest::SetUp;
    using ReviewTest::TearDown;
    const fs::path& folder() const { return folder_; }
};

TEST(ReviewTestFolders, AreGoneAfterTheTestWithEverythingWrittenIntoThem) {
    fs::path folder;
    {
        FolderProbe probe;
        probe.SetUp();
        folder = probe.folder();
        ASSERT_TRUE(fs::exists(folder));
        // What the review prompt writes, still pending when the test ends.
        foundation::UserDefaults::standard().set(PreviewController::launchCountKey, 0);
        probe.TearDown();
    }
    EXPECT_FALSE(fs::exists(folder));
    // A write after the test (another test's, the exit's) lands elsewhere.
    foundation::UserDefaults::standard().set(PreviewController::launchCountKey, 1);
    foundation::UserDefaults::standard().synchronize();
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
