// Library changes reach the pager as checked batches: a table of change
// details (before, after, what changed) against the pages afterwards, and
// the real library's changes while the review is open.

#include "tests/MediaBrowser/ReviewTestSupport.h"

using namespace review::test;

namespace {

using Ids = std::vector<std::string>;

photos::FetchResult<photos::Asset> resultOf(const Ids& ids, const std::string& changedMark = "") {
    std::vector<photos::AssetPtr> objects;
    for (const auto& id : ids) {
        photos::Asset::Fields fields;
        fields.localIdentifier = id;
        fields.favorite = !changedMark.empty() && id == changedMark;
        objects.push_back(std::make_shared<photos::Asset>(fields));
    }
    return photos::FetchResult<photos::Asset>::fromObjects(std::move(objects));
}

/// Logs which items the pager asks for.
class LoggingController : public TestPreviewController {
public:
    using TestPreviewController::TestPreviewController;
    ui::CollectionViewCell* cellForItem(ui::CollectionView& view, int item) override {
        requested.push_back(item);
        return TestPreviewController::cellForItem(view, item);
    }
    std::vector<int> requested;
};

struct ChangeCase {
    const char* name;
    Ids before; // the library's order: oldest first
    Ids after;
    std::vector<std::size_t> removed, inserted, changed;
    std::vector<photos::FetchResultChangeDetails::Move> moves;
    bool incremental;
    int startItem;          // the page in view when the change lands
    std::vector<int> asked; // items asked for again (sorted)
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class LibraryChanges : public ReviewTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(LibraryChanges, ThePagerFollowsTheChangeDetails) {
    const ChangeCase& c = GetParam();
    auto logging = std::make_shared<LoggingController>(environment());
    controller = logging;
    root = std::make_shared<ui::ViewController>();
    navigation = std::make_shared<ui::NavigationController>(root);
    window = std::make_unique<ui::Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    navigation->pushViewController(controller, false);
    settle();
    // The synthetic result stands in for the fetch.
    const auto before = resultOf(c.before);
    const auto after = resultOf(c.after);
    controller->applyChangeDetails(photos::FetchResultChangeDetails(photos::FetchResult<photos::Asset>(),
                                                                    before, false, {}, {}, {}, {}));
    settle();
    ASSERT_EQ(controller->collectionView()->numberOfItems(), static_cast<int>(c.before.size()));
    controller->collectionView()->scrollToItem(c.startItem, false);
    settle();
    logging->requested.clear();

    photos::FetchResultChangeDetails details(before, after, c.incremental, c.removed, c.inserted, c.changed,
                                             c.moves);
    controller->applyChangeDetails(details);
    settle();

    ui::CollectionView* pager = controller->collectionView();
    EXPECT_EQ(pager->invalidBatchCount(), 0) << pager->lastBatchError();
    ASSERT_EQ(pager->numberOfItems(), static_cast<int>(c.after.size()));
    for (int item : pager->indexesForVisibleItems()) {
        auto* cell = cellAt(item);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->assetIdentifier, c.after[c.after.size() - 1 - static_cast<std::size_t>(item)])
            << "item " << item;
    }
    std::vector<int> asked = logging->requested;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LibraryChanges,
    ::testing::Values(
        // Two new photos: items 0 and 1; the page in view (item 0, C) moves to item 2.
        ChangeCase{"TwoInsertionsAtTheNewestEnd",
                   {"A", "B", "C"},
                   {"A", "B", "C", "D", "E"},
                   {},
                   {3, 4},
                   {},
                   {},
                   true,
                   0,
                   {0}},
        // B goes and C changes: C is index 1 after the change, item 1 of three.
        ChangeCase{"RemovalAndChangeAtOneIndex",
                   {"A", "B", "C", "D"},
                   {"A", "C", "D"},
                   {1},
                   {},
                   {1},
                   {},
                   true,
                   1,
                   {1}},
        // C goes, D changes (index 2 after): item 0 of three is reloaded.
        ChangeCase{
            "AChangeAfterARemoval", {"A", "B", "C", "D"}, {"A", "B", "D"}, {2}, {}, {2}, {}, true, 0, {0}},
        ChangeCase{"MovesReloadEverything",
                   {"A", "B", "C"},
                   {"B", "A", "C"},
                   {},
                   {},
                   {},
                   {{0, 1}, {1, 0}},
                   true,
                   2,
                   {2}},
        ChangeCase{
            "NotIncrementalReloadsEverything", {"A", "B"}, {"X", "Y", "Z"}, {}, {}, {}, {}, false, 1, {1}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

class LiveChanges : public ReviewTest {};

TEST_F(LiveChanges, ANewPhotoIsTheNewFirstPageAndTheTitleWaitsForTheNextRest) {
    grant();
    for (int i = 0; i < 3; ++i)
        addPhoto(shadedJpeg(40 + 40 * i), i);
    show();
    EXPECT_EQ(title(), "1 of 3");
    addPhoto(shadedJpeg(250), 10);
    EXPECT_EQ(controller->collectionView()->numberOfItems(), 4);
    EXPECT_EQ(controller->collectionView()->invalidBatchCount(), 0);
    EXPECT_NEAR(shadeOfItem(0), 250, 6);
    EXPECT_EQ(title(), "1 of 3") << "kept until the pager comes to rest";
    pageRight();
    EXPECT_EQ(title(), "2 of 4");
}

TEST_F(LiveChanges, AChangeThatLandsWhileTheFetchRunsIsAppliedOnceToItsResult) {
    grant();
    for (int i = 0; i < 3; ++i)
        addPhoto(shadedJpeg(40 + 40 * i), i);
    auto env = environment();
    // One photo lands before the fetch reads the library (the result has it:
    // its news must not add it twice), one after the fetch has read it and
    // before its result reaches the screen (its news comes first and must
    // not be lost).
    library->performChanges([&](photos::ChangeRequests& r) {
        r.creationRequestForAsset().addResource(photos::AssetResourceType::photo, shadedJpeg(200));
    });
    env.afterFetch = [this] {
        library->performChangesAndWait([&](photos::ChangeRequests& r) {
            auto& request = r.creationRequestForAsset();
            request.addResource(photos::AssetResourceType::photo, shadedJpeg(250));
            request.setCreationDate(photos::Date{} + std::chrono::seconds(1'800'000'000));
        });
    };
    show(std::make_shared<TestPreviewController>(env));
    ui::CollectionView* pager = controller->collectionView();
    EXPECT_EQ(pager->invalidBatchCount(), 0) << pager->lastBatchError();
    EXPECT_EQ(pager->numberOfItems(), 5);
    EXPECT_EQ(controller->assets().count(), 5u);
    EXPECT_NEAR(shadeOfItem(0), 250, 6) << "the photo that landed while the fetch ran";
    EXPECT_EQ(title(), "1 of 4") << "the title counts the fetch's result";
}

TEST_F(LiveChanges, ADeletedPageLeavesAndAFavouriteElsewhereFollows) {
    grant();
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(addPhoto(shadedJpeg(40 + 40 * i), i));
    show();
    pageRight(); // item 1: ids[2]
    library->performChanges([&](photos::ChangeRequests& r) {
        r.deleteAsset(*library->fetchAssets(std::vector<std::string>{ids[2]}).firstObject());
        r.changeRequestForAsset(*library->fetchAssets(std::vector<std::string>{ids[1]}).firstObject())
            .setFavorite(true);
    });
    settle();
    ui::CollectionView* pager = controller->collectionView();
    EXPECT_EQ(pager->invalidBatchCount(), 0) << pager->lastBatchError();
    EXPECT_EQ(pager->numberOfItems(), 3);
    auto* cell = cellAt(1);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->assetIdentifier, ids[1]) << "the photo now under the centre";
    EXPECT_EQ(controller->tabBar()->buttonWithTag(PreviewController::favoriteTag)->iconView()->image().name(),
              "heart.fill");
    EXPECT_EQ(title(), "2 of 4");
}

} // namespace
