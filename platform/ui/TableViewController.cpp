/*
 * Creates the table as the screen's view, with the controller as its data source and delegate.
 */
#include "platform/ui/TableViewController.h"

namespace ui {

TableViewController::TableViewController(TableViewStyle style) : style_(style) {}

TableView* TableViewController::tableView() {
    // The cast relies on loadView: an override must also set a TableView.
    return static_cast<TableView*>(view());
}

void TableViewController::loadView() {
    auto* table = new TableView(style_);
    table->ensureConstructed();
    table->setDataSource(this);
    table->setDelegate(this);
    setView(table);
}

void TableViewController::viewWillLayoutSubviews() {
    // Without the check, tableView() would load the view just to lay it out.
    if (isViewLoaded()) tableView()->layoutIfNeeded();
}

} // namespace ui
