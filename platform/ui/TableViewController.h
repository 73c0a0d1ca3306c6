#pragma once
// A screen whose view is a table, and the table's data source and delegate.
// Subclasses answer the data source calls. The status-bar preference is a
// flag the subclass sets. Main thread only.

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::plain);

    TableViewStyle style() const { return style_; }
    /// The view, loaded on first use.
    TableView* tableView();

    bool prefersStatusBarHidden() const override { return statusBarHidden_; }
    void setPrefersStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }

    int numberOfRows(TableView&, int) override { return 0; }
    TableViewCell* cellForRow(TableView&, IndexPath) override { return nullptr; }

protected:
    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    TableViewStyle style_;
    bool statusBarHidden_ = false;
};

} // namespace ui
