// The table view: rows from a data source, reuse by identifier, drag
// scrolling, selection by tap, grouped headers.
#include "UiTestSupport.h"

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

namespace {

// Drives a grouped table through its data source and delegate, with one object playing both parts
// and recording what the table reports. The fixture lays out two sections of 30 rows and counts
// the cells the factory makes, so a test can tell a new cell from a reused one. Touches go through
// the table's own window, and their effect is read from the scroll offset and the recorded
// selections.
struct Rows : ui::TableViewDataSource, ui::TableViewDelegate {
    int rows = 30;
    std::vector<ui::IndexPath> selected;
    std::vector<int> headersSeen;
    int numberOfSections(ui::TableView&) override { return 2; }
    int numberOfRows(ui::TableView&, int) override { return rows; }
    ui::TableViewCell* cellForRow(ui::TableView& table, ui::IndexPath p) override {
        auto* cell = table.dequeueReusableCell("row", p);
        // Set on every request, since a cell from the pool may last have served another row.
        cell->textLabel()->setText(QString("Row %1.%2").arg(p.section).arg(p.row));
        return cell;
    }
    std::string titleForHeader(ui::TableView&, int section) override { return section == 0 ? "First" : ""; }
    void willDisplayHeaderView(ui::TableView&, ui::Label&, int section) override {
        headersSeen.push_back(section);
    }
    void didSelectRow(ui::TableView&, ui::IndexPath p) override { selected.push_back(p); }
};

class TableViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        table = ui::make<ui::TableView>(ui::TableViewStyle::grouped);
        table->setFrame(QRectF(0, 0, 375, 600));
        // Registered before the reload, as cellForRow dequeues by this identifier. The count rises
        // only when the factory runs.
        table->registerCell("row", [this](const std::string& id) {
            ++made;
            return ui::make<ui::TableViewCell>(id);
        });
        table->setDataSource(&rows);
        table->setDelegate(&rows);
        table->setRowHeight(44);
        table->show();
        table->reloadData();
    }
    // Runs before the fixture's members are destroyed, so the table goes while the rows and
    // scheduler it uses still exist.
    void TearDown() override { delete table; }
    dispatch::ScopedManualScheduler scheduler;
    Rows rows;
    ui::TableView* table = nullptr;
    int made = 0;
};

TEST_F(TableViewTest, RowsHeadersAndReuse) {
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRows(1), 30);
    EXPECT_EQ(table->headerView(0)->text(), "FIRST");
    EXPECT_EQ(table->headerView(1)->text(), "");
    // An empty title still gets its header announced, once for each section.
    EXPECT_EQ(rows.headersSeen, (std::vector<int>{0, 1}));
    EXPECT_EQ(table->rectForRow({0, 0}).top(), ui::TableView::groupedHeaderHeight);
    EXPECT_EQ(table->rectForRow({0, 1}).height(), 44);
    // 2 sections of 30 rows: every row has a cell, also those below the 600-point view.
    EXPECT_EQ(made, 60);
    rows.rows = 10;
    table->reloadData();
    EXPECT_EQ(made, 60) << "cells come back from the pool";
    EXPECT_EQ(table->cellForRow({1, 9})->textLabel()->text(), "Row 1.9");
}

TEST_F(TableViewTest, DragScrollsAndSelectsNothing) {
    // The finger lands on a row (its cell takes the press) and moves up 200.
    const double y = table->rectForRow({0, 8}).center().y();
    // Content and view coordinates agree here because the offset is still 0.
    uitest::press(table, {100, y});
    uitest::move(table, {100, y - 100});
    uitest::release(table, {100, y - 200});
    EXPECT_NEAR(table->contentOffset(), 200, 1);
    EXPECT_TRUE(rows.selected.empty());
    // 490 down from an offset of 200 would give -290.
    uitest::press(table, {100, 100});
    uitest::move(table, {100, 590});
    uitest::release(table, {100, 590});
    EXPECT_EQ(table->contentOffset(), 0) << "clamped at the top";
}

TEST_F(TableViewTest, TapSelectsTheRowOnlyWhenAllowed) {
    const QRectF row = table->rectForRow({0, 3});
    uitest::tap(table, row.center());
    ASSERT_EQ(rows.selected.size(), 1u);
    EXPECT_EQ(rows.selected[0], (ui::IndexPath{0, 3}));
    table->setAllowsSelection(false);
    uitest::tap(table, row.center());
    EXPECT_EQ(rows.selected.size(), 1u);
}

} // namespace
