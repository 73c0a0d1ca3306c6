// The horizontal collection view: flow layout, cells only for items in
// view, reuse, will-display as cells come into view, did-select on a tap,
// drag and deceleration.

#include "tests/platform/ui/UiTestSupport.h"

#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ui;

namespace {

// The label shows the number of the item the cell was last filled for, so a test can read from a
// reused cell which item it now stands for.
class NumberCell : public CollectionViewCell {
public:
    NumberCell() : label(make<Label>()) { contentView()->addSubview(label); }
    void prepareForReuse() override { ++reuses; }
    Label* label;
    int reuses = 0;
};

// Items of the widths given, 60 high; records what the view asks and tells.
class Source : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    // One entry per item, so its size is also the item count. The view learns of a change at the
    // next reloadData().
    std::vector<double> widths;
    std::vector<std::string> log;
    // Cells handed out through the reuse queue. As a set it counts a cell once however often it
    // comes back, which is how a test tells reuse from making new cells.
    std::set<CollectionViewCell*> madeCells;
    // When set, cellForItem() makes a bare cell that bypasses the queue and is not counted in
    // madeCells.
    bool plainCells = false;

    int numberOfItems(CollectionView&) override { return static_cast<int>(widths.size()); }
    CollectionViewCell* cellForItem(CollectionView& view, int item) override {
        if (plainCells) return make<CollectionViewCell>();
        // The cast is unchecked and the result is used at once, so "number" must already be
        // registered with a maker of NumberCell, as makeView() does.
        auto* cell = static_cast<NumberCell*>(view.dequeueReusableCell("number"));
        cell->label->setText(std::to_string(item));
        madeCells.insert(cell);
        return cell;
    }
    QSizeF sizeForItem(CollectionView&, int item) override {
        return {widths[static_cast<std::size_t>(item)], 60};
    }
    void willDisplay(CollectionView&, CollectionViewCell&, int item) override {
        log.push_back("display " + std::to_string(item));
    }
    void didSelectItem(CollectionView&, int item) override {
        log.push_back("select " + std::to_string(item));
    }
    void didEndDragging(CollectionView&, bool decelerate) override {
        log.push_back(decelerate ? "end drag, decelerate" : "end drag");
    }
    void didEndDecelerating(CollectionView&) override { log.push_back("end deceleration"); }
};

class CollectionViewTest : public uitest::WidgetTest {
protected:
    // The source, the delegate and the cell maker are in place before reloadData(), because
    // filling the row calls back into all three.
    CollectionView* makeView(std::vector<double> widths, double width = 300) {
        source.widths = std::move(widths);
        auto* view = make<CollectionView>();
        view->setDataSource(&source);
        view->setDelegate(&source);
        view->registerCell("number", [] { return make<NumberCell>(); });
        window->addSubview(view);
        // A row 100 high leaves 20 above and below the 60 high items, which is where the top of 20
        // in the expected frames comes from.
        view->setFrame({20, 100, width, 100});
        view->reloadData();
        settle();
        return view;
    }

    /// What the view reported since it was first laid out.
    void clearLog() { source.log.clear(); }

    // Drops the "display" entries of the first layout, so the log holds only what the test itself
    // causes.
    CollectionView* makeQuietView(std::vector<double> widths) {
        CollectionView* view = makeView(std::move(widths));
        clearLog();
        return view;
    }

    std::vector<std::string> displayed() const {
        std::vector<std::string> out;
        for (const auto& entry : source.log)
            if (entry.rfind("display", 0) == 0) out.push_back(entry);
        return out;
    }

    Source source;
};

TEST_F(CollectionViewTest, ItemsFlowLeftToRightTenPointsApartCentredInTheRow) {
    CollectionView* view = makeView({50, 80, 30});
    // Each item starts 10 after the one before: 0 + 50 + 10 = 60, then 60 + 80 + 10 = 150. The
    // content ends with the last item at 150 + 30 = 180, with no gap after it. That is less than
    // the 300 of the view, so there is nothing to scroll.
    EXPECT_EQ(view->frameForItem(0), QRectF(0, 20, 50, 60));
    EXPECT_EQ(view->frameForItem(1), QRectF(60, 20, 80, 60));
    EXPECT_EQ(view->frameForItem(2), QRectF(150, 20, 30, 60));
    EXPECT_DOUBLE_EQ(view->contentWidth(), 180);
    EXPECT_DOUBLE_EQ(view->maximumContentOffset(), 0);
    EXPECT_EQ(view->indexForItemAt({65, 50}), 1);
    EXPECT_FALSE(view->indexForItemAt({55, 50})) << "the gap";
    EXPECT_FALSE(view->indexForItemAt({65, 10})) << "above the items";
    EXPECT_EQ(view->indexesForVisibleItems(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(view->cellForItem(1)->frame(), QRectF(60, 20, 80, 60));
}

TEST_F(CollectionViewTest, OnlyItemsInViewHaveCellsAndCellsAreReused) {
    CollectionView* view = makeQuietView(std::vector<double>(20, 90)); // 100 apart
    // The view shows 0 to 300. Item 3 starts exactly at 300 and gets no cell, as touching the edge
    // is not being in view.
    EXPECT_EQ(view->indexesForVisibleItems(), (std::vector<int>{0, 1, 2}));
    view->setContentOffset(450, false);
    // At 450 the view shows 450 to 750: item 4 (400 to 490) and item 7 (700 to 790) are cut by the
    // edges and still need cells.
    EXPECT_EQ(displayed(), (std::vector<std::string>{"display 4", "display 5", "display 6", "display 7"}));
    EXPECT_EQ(view->indexesForVisibleItems(), (std::vector<int>{4, 5, 6, 7}));
    // A cell's frame moves with the scrolling, so a cell partly off the left edge has a negative
    // left, here -50.
    EXPECT_EQ(view->cellForItem(4)->frame().left(), 400 - 450);
    view->setContentOffset(5000, false);
    // An offset past the end is clamped. The content is 1990 wide, so the last offset is 1690, and
    // item 16, which ends at 1690, is just out of view.
    EXPECT_DOUBLE_EQ(view->contentOffset(), view->maximumContentOffset());
    EXPECT_DOUBLE_EQ(view->maximumContentOffset(), 20 * 90 + 19 * 10 - 300);
    EXPECT_EQ(view->indexesForVisibleItems(), (std::vector<int>{17, 18, 19}));
    // The three positions show 3 + 4 + 3 = 10 different items, so a count of 8 or less needs cells
    // to have been used again.
    EXPECT_LE(source.madeCells.size(), 8u) << "cells that left the view were reused";
    for (CollectionViewCell* cell : view->visibleCells())
        EXPECT_FALSE(cell->isHidden());
}

TEST_F(CollectionViewTest, ReloadAsksAgainAndDisplaysAgain) {
    CollectionView* view = makeView({90, 90, 90, 90, 90});
    // Five items make 490, so this offset is clamped to 190. After the reload two items make 90,
    // which fits in the view and leaves 0 as the one valid offset.
    view->setContentOffset(200, false);
    source.log.clear();
    source.widths = {40, 40};
    view->reloadData();
    EXPECT_DOUBLE_EQ(view->contentOffset(), 0);
    EXPECT_EQ(view->indexesForVisibleItems(), (std::vector<int>{0, 1}));
    EXPECT_EQ(displayed(), (std::vector<std::string>{"display 0", "display 1"}));
    EXPECT_EQ(static_cast<NumberCell*>(view->cellForItem(1))->label->text(), "1");
    // A data source may hand out cells of its own making.
    source.plainCells = true;
    view->reloadData();
    EXPECT_EQ(view->visibleCells().size(), 2u);
    EXPECT_EQ(view->dequeueReusableCell("never registered"), nullptr);
}

TEST_F(CollectionViewTest, ATapSelectsTheItemUnderTheFingerAndNotTheGap) {
    CollectionView* view = makeQuietView({90, 90, 90});
    // Items start at 0, 100 and 200: 145 falls in item 1 and 95 in the gap between 90 and 100. The
    // third tap lands on a subview of the cell, in that subview's own coordinates, and must still
    // select the item.
    uitest::tap(view, {145, 50});
    uitest::tap(view, {95, 50});
    uitest::tap(view->cellForItem(2)->contentView(), {10, 10});
    advance(1.0);
    EXPECT_EQ(source.log, (std::vector<std::string>{"select 1", "select 2"}));
}

TEST_F(CollectionViewTest, ADragScrollsAndAFlickDeceleratesThenSeesNewCellsIn) {
    CollectionView* view = makeView(std::vector<double>(30, 90));
    source.log.clear();
    QPointF finger(250, 50);
    uitest::press(view, finger);
    // Ten steps of 15 move the finger 150 points at over 900 points a second, fast enough for a
    // flick. The check below asks for just more than 100, so it does not depend on how much of the
    // first movement counts.
    for (int i = 0; i < 10; ++i) {
        advance(0.016);
        finger -= QPointF(15, 0);
        uitest::move(view, finger);
    }
    const double dragged = view->contentOffset();
    EXPECT_GT(dragged, 100);
    EXPECT_TRUE(view->isDragging());
    uitest::release(view, finger);
    EXPECT_TRUE(view->isDecelerating());
    advance(3.0);
    EXPECT_FALSE(view->isDecelerating());
    EXPECT_GT(view->contentOffset(), dragged + 50) << "kept moving after the lift";
    ASSERT_GE(source.log.size(), 2u);
    // The end of the deceleration must be the last report, after the end of the drag and after the
    // cells that came in on the way.
    EXPECT_EQ(source.log.back(), "end deceleration");
    EXPECT_NE(std::find(source.log.begin(), source.log.end(), "end drag, decelerate"), source.log.end());
    EXPECT_FALSE(displayed().empty()) << "cells came into view";
    EXPECT_EQ(std::count(source.log.begin(), source.log.end(), "select 3"), 0);
}

TEST_F(CollectionViewTest, ATouchOnAMovingRowStopsItWithoutSelecting) {
    CollectionView* view = makeView(std::vector<double>(30, 90));
    // The row could scroll to 2690, so a final offset below 800 comes from the touch stopping the
    // animation and not from clamping.
    view->setContentOffset(800, true);
    advance(0.1);
    uitest::tap(view, {145, 50});
    advance(1.0);
    const double stopped = view->contentOffset();
    EXPECT_LT(stopped, 800);
    // Looks for a selection of any item, since the item under the finger depends on where the row
    // stopped.
    EXPECT_EQ(std::count_if(source.log.begin(), source.log.end(),
                            [](const std::string& s) { return s.rfind("select", 0) == 0; }),
              0);
}

} // namespace
