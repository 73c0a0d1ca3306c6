/*
 * Shows rows as cells inside one content view, which is moved up by the scroll offset. reloadData
 * asks the data source for headers and cells and keeps them in sections_, layoutRows stacks them
 * from top to bottom and records their frames, and setContentOffset clamps the offset and moves
 * the content view. Row and point lookups read those stored sections, so they answer for the last
 * reload and not for the data source's present state. Frames are kept in content coordinates, and
 * the lookups add or take off the offset.
 */
#include "platform/ui/TableView.h"

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TableViewCell.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
constexpr double kHeaderSideInset = 16;
constexpr double kHeaderBottomInset = 7;
constexpr double kHeaderFontSize = 13;
} // namespace

// The table's own height starts as automaticDimension, so a delegate that doesn't override this
// gets rows measured by their cells.
double TableViewDelegate::heightForRow(TableView& table, IndexPath) {
    return table.rowHeight();
}

TableView::TableView(TableViewStyle style, QWidget* parent) : View(parent), style_(style) {
    setBackgroundColor(Qt::black);
    // Rows scrolled past the edge would otherwise be drawn outside the table.
    setClipsToBounds(true);
    content_ = new View(this);
    content_->setBackgroundColor(Qt::transparent);
    addSubview(content_);
    // A recogniser rather than the table's own touches: a drag that starts on
    // a control in a row (a pressable row's button) scrolls too, and the
    // control's touch is cancelled instead of firing.
    pan_ = new PanGestureRecognizer([this](GestureRecognizer& r) {
        auto& pan = static_cast<PanGestureRecognizer&>(r);
        // Every move is counted from the offset held when the drag began: from 100, a translation
        // of -30 gives 130.
        if (pan.state() == GestureRecognizer::State::began) dragStartOffset_ = offset_;
        if (pan.state() == GestureRecognizer::State::began ||
            pan.state() == GestureRecognizer::State::changed)
            setContentOffset(dragStartOffset_ - pan.translation(this).y());
    });
    addGestureRecognizer(pan_);
}

TableView::~TableView() = default;

// Registering an identifier again replaces its factory, but free cells already pooled under it are
// still handed out first.
void TableView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
    factories_[reuseIdentifier] = std::move(factory);
}

// Handing a cell out marks it as used, and only reloadData clears the mark. A cell that is
// dequeued but not shown therefore stays taken until the next reload.
TableViewCell* TableView::dequeueReusableCell(const std::string& reuseIdentifier, IndexPath) {
    auto& pool = pool_[reuseIdentifier];
    for (TableViewCell* cell : pool)
        if (!inUse_[cell]) {
            inUse_[cell] = true;
            return cell;
        }
    const auto factory = factories_.find(reuseIdentifier);
    // Calling an empty std::function throws, so an empty factory counts as not registered.
    if (factory == factories_.end() || !factory->second) return nullptr;
    TableViewCell* cell = factory->second(reuseIdentifier);
    if (!cell) return nullptr;
    pool.push_back(cell);
    inUse_[cell] = true;
    return cell;
}

void TableView::reloadData() {
    ++reloads_;
    // Must come before the data source is asked, so that its cellForRow can dequeue the same cells
    // again instead of having new ones made.
    for (auto& [cell, used] : inUse_)
        used = false;
    // Collected before sections_ is cleared; the last loop needs them to find the cells that
    // dropped out.
    std::vector<TableViewCell*> previous;
    for (const Section& s : sections_)
        previous.insert(previous.end(), s.cells.begin(), s.cells.end());
    for (const Section& s : sections_)
        if (s.header) s.header->hide();
    sections_.clear();

    if (dataSource_) {
        const int count = std::max(0, dataSource_->numberOfSections(*this));
        for (int section = 0; section < count; ++section) {
            Section s;
            // A plain section without a title gets no header at all, while a grouped one gets an
            // empty label that still takes up height.
            if (style_ == TableViewStyle::grouped || !dataSource_->titleForHeader(*this, section).empty()) {
                if (static_cast<std::size_t>(section) < headerPool_.size()) {
                    s.header = headerPool_[static_cast<std::size_t>(section)];
                } else {
                    s.header = new Label(content_);
                    s.header->setFont(systemFont(kHeaderFontSize));
                    s.header->setTextColor(QColor(142, 142, 147));
                    content_->addSubview(s.header);
                    headerPool_.push_back(s.header);
                }
                s.header->setText(
                    QString::fromStdString(dataSource_->titleForHeader(*this, section)).toUpper());
                s.header->show();
                // Runs before layoutRows, so a font or text the delegate sets here still counts
                // for the label's height and for the choice of header height.
                if (delegate_) delegate_->willDisplayHeaderView(*this, *s.header, section);
            }
            const int rows = std::max(0, dataSource_->numberOfRows(*this, section));
            for (int row = 0; row < rows; ++row) {
                TableViewCell* cell = dataSource_->cellForRow(*this, {section, row});
                if (!cell) continue;
                if (cell->parentWidget() != content_) content_->addSubview(cell);
                cell->show();
                s.cells.push_back(cell);
            }
            sections_.push_back(std::move(s));
        }
    }
    // Cells the data source no longer gave stay with their owner, out of sight.
    for (TableViewCell* cell : previous) {
        // A cell may come back in another row or section, so all the new sections are searched
        // before it is hidden.
        bool shown = false;
        for (const Section& s : sections_)
            shown = shown || std::find(s.cells.begin(), s.cells.end(), cell) != s.cells.end();
        if (!shown) cell->hide();
    }
    layoutWidth_ = -1;
    layoutRows();
}

// Here y is the bottom edge of what has been placed so far. In grouped style, a titled section
// with two 44 point rows has its header at 0, rows at 38 and 82, and ends at 126; the spacing of
// 16 puts the next header at 142.
void TableView::layoutRows() {
    const double width = bounds().width();
    layoutWidth_ = width;
    const bool grouped = style_ == TableViewStyle::grouped;
    double y = 0;
    for (std::size_t si = 0; si < sections_.size(); ++si) {
        Section& s = sections_[si];
        if (s.header) {
            const double h =
                grouped && s.header->text().isEmpty() ? groupedEmptyHeaderHeight : groupedHeaderHeight;
            s.headerFrame = QRectF(0, y, width, h);
            const double labelHeight = lineHeight(s.header->font());
            // The label hangs from the header's bottom: in a 38 point header at 0, a 16 point line
            // starts at 38 - 7 - 16 = 15.
            s.header->setFrame(QRectF(kHeaderSideInset, y + h - kHeaderBottomInset - labelHeight,
                                      width - 2 * kHeaderSideInset, labelHeight));
            y += h;
        }
        s.frames.clear();
        for (std::size_t r = 0; r < s.cells.size(); ++r) {
            TableViewCell* cell = s.cells[r];
            double h = delegate_ ? delegate_->heightForRow(*this, {static_cast<int>(si), static_cast<int>(r)})
                                 : rowHeight_;
            // Any negative height, from the delegate or from rowHeight_, means the cell is
            // measured at the table's width.
            if (h < 0) h = cell->heightForWidth(width);
            // Header heights and spacing are whole numbers, so rounding 44.2 up to 45 keeps every
            // row's top edge on a whole point.
            h = std::ceil(h);
            const QRectF frame(0, y, width, h);
            s.frames.push_back(frame);
            // The last row of a section has no line under it.
            cell->setSeparatorVisible(r + 1 < s.cells.size());
            cell->setFrame(frame);
            cell->layoutIfNeeded();
            y += h;
        }
        if (grouped && si + 1 < sections_.size()) y += groupedSectionSpacing;
    }
    if (grouped) y += groupedSectionSpacing;
    contentHeight_ = y;
    content_->setFrame(QRectF(0, -offset_, width, std::max(y, bounds().height())));
    // The content may have become shorter, so the old offset is clamped against the new height.
    setContentOffset(offset_);
}

int TableView::numberOfRows(int section) const {
    if (section < 0 || section >= numberOfSections()) return 0;
    return static_cast<int>(sections_[static_cast<std::size_t>(section)].cells.size());
}

TableViewCell* TableView::cellForRow(IndexPath p) const {
    if (p.row < 0 || p.row >= numberOfRows(p.section)) return nullptr;
    return sections_[static_cast<std::size_t>(p.section)].cells[static_cast<std::size_t>(p.row)];
}

// Turns the stored frame into the table's coordinates: a row at 150 with an offset of 100 is
// reported at 50. A missing row gives an empty rectangle.
QRectF TableView::rectForRow(IndexPath p) const {
    if (p.row < 0 || p.row >= numberOfRows(p.section)) return {};
    return sections_[static_cast<std::size_t>(p.section)].frames[static_cast<std::size_t>(p.row)].translated(
        0, -offset_);
}

// Also null for a plain section that has no title.
Label* TableView::headerView(int section) const {
    if (section < 0 || section >= numberOfSections()) return nullptr;
    return sections_[static_cast<std::size_t>(section)].header;
}

// Headers and the gaps between sections belong to no row and give -1. QRectF::contains counts the
// edges as inside, so a point on the edge shared by two rows goes to the upper one, which is tried
// first.
IndexPath TableView::indexPathForRow(QPointF point) const {
    const QPointF p(point.x(), point.y() + offset_);
    for (std::size_t si = 0; si < sections_.size(); ++si)
        for (std::size_t r = 0; r < sections_[si].frames.size(); ++r)
            if (sections_[si].frames[r].contains(p)) return {static_cast<int>(si), static_cast<int>(r)};
    return {0, -1};
}

void TableView::setContentOffset(double offset) {
    // With 600 points of content in a table 400 high the maximum is 200, so asking for 250 gives
    // 200. Content shorter than the table stays at 0.
    const double maximum = std::max(0.0, contentHeight_ - bounds().height());
    offset_ = std::clamp(offset, 0.0, maximum);
    QRectF f = content_->frame();
    f.moveTop(-offset_);
    content_->setFrame(f);
}

void TableView::sizeToContent() {
    layoutRows();
    QRectF f = frame();
    f.setHeight(contentHeight_);
    setFrame(f);
    // The first pass finds the height; this one fits the content view to the new frame and brings
    // the offset back to 0, as nothing is left to scroll.
    layoutRows();
}

// A change of height alone still needs the offset clamped again, since a taller table has a lower
// maximum.
void TableView::layoutSubviews() {
    // Heights depend on the width only; other changes just move the rows.
    if (bounds().width() != layoutWidth_)
        layoutRows();
    else
        setContentOffset(offset_);
}

void TableView::touchesEnded(const Touches& touches) {
    // A drag cancels the touch before it ends, so only taps get here.
    if (touches.empty() || !allowsSelection_ || !delegate_) return;
    const IndexPath p = indexPathForRow(touches.front().location(this));
    if (p.row >= 0) delegate_->didSelectRow(*this, p);
}

void TableView::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a common wheel. A delta of -240 is two notches down and adds
    // 80 to the offset.
    const double notches = event->angleDelta().y() / 120.0;
    setContentOffset(offset_ - notches * wheelStep);
    event->accept();
}

} // namespace ui
