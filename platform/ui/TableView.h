#pragma once
// A vertical list of rows in sections, plain or grouped, asked of a data
// source and a delegate (both held weakly, as raw pointers the owner keeps
// alive: normally the table view controller that owns the table).
//  - Cells come from the data source: kept by the owner, or dequeued from
//    factories registered per reuse identifier.
//  - Row heights: fixed (rowHeight or the delegate) or automatic, asked of
//    each cell at the table's width.
//  - Each section has a header label in grouped style (title or empty);
//    the delegate sees it before it shows.
//  - Dragging (from anywhere, a control in a row too) or the wheel scrolls; a tap on a row selects it when
//    selection is allowed and tells the delegate.
// Every row is laid out at reload (the tables here are short). Main thread
// only.

#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class Label;
class TableView;
class TableViewCell;
class PanGestureRecognizer;

struct IndexPath {
    int section = 0;
    int row = 0;
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

enum class TableViewStyle { plain, grouped };

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView&) { return 1; }
    virtual int numberOfRows(TableView&, int section) = 0;
    virtual TableViewCell* cellForRow(TableView&, IndexPath indexPath) = 0;
    virtual std::string titleForHeader(TableView&, int section) { return {}; }
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    /// automaticDimension asks the cell.
    virtual double heightForRow(TableView&, IndexPath);
    virtual void willDisplayHeaderView(TableView&, Label& header, int section) {}
    virtual void didSelectRow(TableView&, IndexPath) {}
};

class TableView : public View {
    Q_OBJECT
public:
    static constexpr double automaticDimension = -1;
    static constexpr double groupedHeaderHeight = 38;
    static constexpr double groupedEmptyHeaderHeight = 24;
    static constexpr double groupedSectionSpacing = 16;
    static constexpr double wheelStep = 40;

    explicit TableView(TableViewStyle style = TableViewStyle::plain, QWidget* parent = nullptr);
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    void setDataSource(TableViewDataSource* dataSource) { dataSource_ = dataSource; }
    void setDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height) { rowHeight_ = height; }
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double height) { estimatedRowHeight_ = height; }
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
    bool allowsMultipleSelection() const { return false; }
    void setAllowsMultipleSelection(bool) {}

    using CellFactory = std::function<TableViewCell*(const std::string& reuseIdentifier)>;
    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    /// A free cell of the identifier, made by its factory when none is free;
    /// null for an identifier nobody registered.
    TableViewCell* dequeueReusableCell(const std::string& reuseIdentifier, IndexPath indexPath);

    /// Asks the data source again and lays every row out.
    void reloadData();
    int reloadCount() const { return reloads_; }

    int numberOfSections() const { return static_cast<int>(sections_.size()); }
    int numberOfRows(int section) const;
    /// The cell shown at the row, or null.
    TableViewCell* cellForRow(IndexPath indexPath) const;
    QRectF rectForRow(IndexPath indexPath) const;
    Label* headerView(int section) const;
    /// The row at `point` (own coordinates), or a row of -1.
    IndexPath indexPathForRow(QPointF point) const;

    double contentOffset() const { return offset_; }
    void setContentOffset(double offset);
    double contentHeight() const { return contentHeight_; }
    /// Makes the table as tall as its rows (for pictures of the whole table).
    void sizeToContent();

    void layoutSubviews() override;
    void touchesEnded(const Touches& touches) override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Section {
        Label* header = nullptr;
        QRectF headerFrame;
        std::vector<TableViewCell*> cells;
        std::vector<QRectF> frames;
    };
    void layoutRows();

    TableViewStyle style_;
    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    View* content_ = nullptr;
    std::vector<Section> sections_;
    std::vector<Label*> headerPool_;
    std::map<std::string, CellFactory> factories_;
    std::map<std::string, std::vector<TableViewCell*>> pool_;
    std::map<TableViewCell*, bool> inUse_;
    double rowHeight_ = automaticDimension;
    double estimatedRowHeight_ = 44;
    double offset_ = 0;
    double contentHeight_ = 0;
    double layoutWidth_ = -1;
    bool allowsSelection_ = true;
    PanGestureRecognizer* pan_ = nullptr;
    double dragStartOffset_ = 0;
    int reloads_ = 0;
};

} // namespace ui
