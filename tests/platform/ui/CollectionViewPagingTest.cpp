// The collection view's paging: releases and arrow keys come to rest on a
// page, scroll to item, and batch updates checked against the counts.

#include "tests/platform/ui/UiTestSupport.h"

#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"

#include <QTest>

#include <string>
#include <vector>

using namespace ui;

namespace {

// Carries its page's name, so a test can tell which item a cell was filled for.
class PageCell : public CollectionViewCell {
public:
    std::string text;
};

// Pages the view's size, named by the data source's list.
class Pages : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    std::vector<std::string> names;
    // The items a cell was requested for, in order. Tests clear it to see what a later update asks
    // for.
    std::vector<int> asked;
    int rests = 0;
    int numberOfItems(CollectionView&) override { return static_cast<int>(names.size()); }
    CollectionViewCell* cellForItem(CollectionView& view, int item) override {
        // The cast holds because the factory registered under this name makes page cells.
        auto* cell = static_cast<PageCell*>(view.dequeueReusableCell("page"));
        // Set on each request, as a reused cell still has the name of its former item.
        cell->text = names[static_cast<std::size_t>(item)];
        asked.push_back(item);
        return cell;
    }
    // A page is as wide as the view, so one page is 300 points in these tests.
    QSizeF sizeForItem(CollectionView& view, int) override { return view.bounds().size(); }
    void didEndDecelerating(CollectionView&) override { ++rests; }
};

class CollectionViewPaging : public uitest::WidgetTest {
protected:
    // Builds a pager that is laid out and at rest. The names are stored before the view gets its
    // data source, and the reload follows the frame, because the pages take their size from the
    // view.
    CollectionView* makePager(std::vector<std::string> names) {
        pages.names = std::move(names);
        auto* view = make<CollectionView>();
        view->registerCell("page", [] { return make<PageCell>(); });
        view->setDataSource(&pages);
        view->setDelegate(&pages);
        // Without a gap, page n starts at exactly n times 300.
        view->setMinimumLineSpacing(0);
        view->setPagingEnabled(true);
        window->addSubview(view);
        view->setFrame({0, 100, 300, 200});
        view->reloadData();
        settle();
        return view;
    }
    // Gives an empty string if the view has no cell for the item.
    std::string shown(CollectionView* view, int item) {
        auto* cell = static_cast<PageCell*>(view->cellForItem(item));
        return cell ? cell->text : "";
    }
    Pages pages;
};

TEST_F(CollectionViewPaging, ArrowKeysTurnOnePageAndReportTheRest) {
    CollectionView* view = makePager({"a", "b", "c"});
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Right);
    advance(0.5);
    EXPECT_DOUBLE_EQ(view->contentOffset(), 300);
    EXPECT_EQ(pages.rests, 1);
    // The first press returns to offset 0, and the second has no page left to turn to.
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_Left);
    advance(0.5);
    EXPECT_DOUBLE_EQ(view->contentOffset(), 0) << "the first page is the end";
    // Moves without animation, so the offset is right before the clock advances.
    view->scrollToItem(2, false);
    EXPECT_DOUBLE_EQ(view->contentOffset(), 600);
}

TEST_F(CollectionViewPaging, ASlowReleaseComesToRestOnTheNearestPage) {
    CollectionView* view = makePager({"a", "b", "c"});
    uitest::press(view, {250, 100});
    for (int x = 240; x >= 80; x -= 10) {
        advance(0.1);
        uitest::move(view, {static_cast<double>(x), 100});
    }
    // A pause before letting go, so the release has no speed that could carry it further. The 170
    // points dragged are more than half of a 300 point page, so the view goes on to 300 instead of
    // back to 0.
    advance(0.2);
    uitest::release(view, {80, 100});
    advance(0.5);
    EXPECT_DOUBLE_EQ(view->contentOffset(), 300) << "170 points dragged: the nearest boundary is one page on";
    EXPECT_EQ(pages.rests, 1);
}

TEST_F(CollectionViewPaging, AGoodBatchKeepsCellsAndAsksOnlyForNewAndReloadedItems) {
    CollectionView* view = makePager({"c", "b", "a"});
    pages.asked.clear();
    bool completed = false;
    view->performBatchUpdates(
        [&] {
            // The list changes together with the batch. Deletions count in the old list and
            // insertions in the new one: c, b, a loses b at 1, then gains e at 0 and d at 1. The
            // counts agree, as 3 - 1 + 2 = 4.
            pages.names = {"e", "d", "c", "a"};
            view->deleteItems({1});
            view->insertItems({0, 1});
        },
        [&](bool finished) { completed = finished; });
    settle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(view->invalidBatchCount(), 0);
    EXPECT_EQ(view->numberOfItems(), 4);
    EXPECT_EQ(shown(view, 0), "e");
    EXPECT_EQ(pages.asked, std::vector<int>{0}) << "only the new page in view";
}

// One faulty batch on a list of three items. The last field is the number of items the data source
// reports afterwards.
struct BadBatch {
    const char* name;
    std::vector<int> deleted, inserted, reloaded;
    int after;
};

class BadBatches : public CollectionViewPaging, public ::testing::WithParamInterface<BadBatch> {};

// Found by gtest through the argument's type, so a failure prints the name and not the raw bytes.
void PrintTo(const BadBatch& b, std::ostream* os) {
    *os << b.name;
}

TEST_P(BadBatches, AreLoggedCountedAndRecoveredByAReload) {
    const BadBatch& b = GetParam();
    CollectionView* view = makePager({"c", "b", "a"});
    // Starts as true, so finding false later proves that the completion handler was called.
    bool finished = true;
    view->performBatchUpdates(
        [&] {
            // Cuts the list or fills it with new names until it has the length the case asks for.
            pages.names.resize(static_cast<std::size_t>(b.after), "n");
            view->deleteItems(b.deleted);
            view->insertItems(b.inserted);
            view->reloadItems(b.reloaded);
        },
        [&](bool f) { finished = f; });
    settle();
    EXPECT_EQ(view->invalidBatchCount(), 1);
    EXPECT_FALSE(view->lastBatchError().empty());
    EXPECT_FALSE(finished);
    EXPECT_EQ(view->numberOfItems(), b.after) << "reloaded from the data source";
}

// The first row fails on the sum, since 3 + 1 is not 3. In the others the sum is right, so the
// indices must be checked themselves: 3 is past the old items 0 to 2, 4 is past the new items 0 to
// 3, and deleting item 1 twice gives the expected 3 - 2 = 1 although one item is named two times.
INSTANTIATE_TEST_SUITE_P(Table, BadBatches,
                         ::testing::Values(BadBatch{"CountsDoNotAddUp", {}, {0}, {}, 3},
                                           BadBatch{"DeletedOutOfRange", {3}, {}, {}, 2},
                                           BadBatch{"InsertedOutOfRange", {}, {4}, {}, 4},
                                           BadBatch{"DeletedAndReloaded", {1}, {}, {1}, 2},
                                           BadBatch{"DeletedTwice", {1, 1}, {}, {}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
