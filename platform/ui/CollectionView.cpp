/*
 * Lays items out in a row and keeps cells for those in view. prepareLayout turns the delegate's
 * sizes into frames_, and updateVisibleCells compares these with the scroll offset to recycle,
 * request and place cells in visible_. The scroller owns the offset and calls back as it moves,
 * while reloads and batch updates rebuild the frames, limit the offset and then refresh the cells,
 * in that order. The item count is the size of frames_, so it stays at the last layout's value
 * until the next one, even if the data source has changed.
 */
#include "platform/ui/CollectionView.h"

#include <QPainter>

#include "platform/dispatch/Dispatch.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace ui {

CollectionViewCell::CollectionViewCell(QWidget* parent) : View(parent), contentView_(new View()) {
    addSubview(contentView_);
}

void CollectionViewCell::layoutSubviews() {
    // Through the centre, so that a turned content view turns in place.
    contentView_->setBoundsSize(bounds().size());
    contentView_->setCenter(bounds().center());
}

CollectionView::CollectionView(QWidget* parent)
    : View(parent), scroller_(this, HorizontalScroller::Hooks{
                                        [this] { return maximumContentOffset(); },
                                        [this] {
                                            // Cells come first, so that didScroll finds the
                                            // visible set already matching the new offset.
                                            updateVisibleCells();
                                            if (horizontalIndicator_) update();
                                            if (delegate_) delegate_->didScroll(*this);
                                        },
                                        [this] { stoppedByTouch_ = false; },
                                        [this](bool decelerate) {
                                            if (delegate_) delegate_->didEndDragging(*this, decelerate);
                                        },
                                        {},
                                        [this] {
                                            if (delegate_) delegate_->didEndDecelerating(*this);
                                        },
                                        {},
                                    }) {
    setClipsToBounds(true);
    pan_ = new PanGestureRecognizer(
        [this](GestureRecognizer& r) { scroller_.onPan(static_cast<PanGestureRecognizer&>(r)); });
    addGestureRecognizer(pan_);
    tap_ = new TapGestureRecognizer([this](GestureRecognizer& r) { onTap(r); });
    addGestureRecognizer(tap_);
}

CollectionView::~CollectionView() = default;

void CollectionView::registerCell(const std::string& identifier, CellFactory factory) {
    factories_[identifier] = std::move(factory);
}

// A pooled cell comes back still hidden, as recycle left it; updateVisibleCells shows it once it
// is placed. The result is also null when the registered factory is empty or returns null.
CollectionViewCell* CollectionView::dequeueReusableCell(const std::string& identifier) {
    auto& pool = pool_[identifier];
    if (!pool.empty()) {
        CollectionViewCell* cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto factory = factories_.find(identifier);
    if (factory == factories_.end() || !factory->second) return nullptr;
    CollectionViewCell* cell = factory->second();
    if (!cell) return nullptr;
    // This name later decides whether recycle pools the cell or deletes it.
    cell->reuseIdentifier_ = identifier;
    return cell;
}

// Rebuilds the frames but touches neither cells nor offset, so callers must refresh both
// afterwards. Widths 50 and 80 with spacing 10 give left edges 0 and 60 and a content width of
// 140.
void CollectionView::prepareLayout() {
    frames_.clear();
    contentWidth_ = 0;
    // Remembered so that layoutSubviews can tell when the vertical centring is out of date.
    laidOutHeight_ = bounds().height();
    const int count = dataSource_ ? std::max(0, dataSource_->numberOfItems(*this)) : 0;
    double x = 0;
    for (int i = 0; i < count; ++i) {
        QSizeF size = delegate_ ? delegate_->sizeForItem(*this, i) : QSizeF();
        // A default QSizeF is -1 by -1, so without a delegate the items become empty instead of
        // running backwards.
        size = QSizeF(std::max(0.0, size.width()), std::max(0.0, size.height()));
        if (i > 0) x += lineSpacing_;
        frames_.emplace_back(x, (laidOutHeight_ - size.height()) / 2, size.width(), size.height());
        x += size.width();
    }
    contentWidth_ = x;
    if (horizontalIndicator_) update();
}

// The old cells go to their pools first, so the refresh at the end can dequeue them again.
void CollectionView::reloadData() {
    for (auto& [item, cell] : visible_)
        recycle(cell);
    visible_.clear();
    prepareLayout();
    // The content may have shrunk. With a view 200 wide, going from 500 to 350 lowers the largest
    // offset from 300 to 150. The new layout must exist before this limit is read.
    scroller_.applyOffset(std::min(contentOffset(), maximumContentOffset()));
    updateVisibleCells();
}

QRectF CollectionView::frameForItem(int item) const {
    if (item < 0 || item >= numberOfItems()) return {};
    return frames_[static_cast<std::size_t>(item)];
}

double CollectionView::maximumContentOffset() const {
    return std::max(0.0, contentWidth_ - bounds().width());
}

// The point is moved into content coordinates before the search; one in a gap, or above or below
// its item, finds nothing.
std::optional<int> CollectionView::indexForItemAt(QPointF point) const {
    const QPointF p(point.x() + contentOffset(), point.y());
    for (int i = 0; i < numberOfItems(); ++i)
        if (frames_[static_cast<std::size_t>(i)].contains(p)) return i;
    return std::nullopt;
}

std::vector<CollectionViewCell*> CollectionView::visibleCells() const {
    std::vector<CollectionViewCell*> cells;
    for (const auto& [item, cell] : visible_)
        cells.push_back(cell);
    return cells;
}

std::vector<int> CollectionView::indexesForVisibleItems() const {
    std::vector<int> items;
    for (const auto& [item, cell] : visible_)
        items.push_back(item);
    return items;
}

CollectionViewCell* CollectionView::cellForItem(int item) const {
    auto it = visible_.find(item);
    return it == visible_.end() ? nullptr : it->second;
}

void CollectionView::recycle(CollectionViewCell* cell) {
    // The cell is hidden, not removed, so a pooled cell can stay a subview and skip addSubview on
    // its next use.
    cell->setHidden(true);
    if (cell->reuseIdentifier_.empty()) {
        // Not from a pool: nobody can hand it out again.
        cell->deleteLater();
        return;
    }
    pool_[cell->reuseIdentifier_].push_back(cell);
}

// Works in two passes: cells that left the view are recycled first, so that the second pass can
// reuse them for the items coming in.
void CollectionView::updateVisibleCells() {
    const double left = contentOffset();
    const double right = left + bounds().width();
    for (auto it = visible_.begin(); it != visible_.end();) {
        const QRectF frame = frameForItem(it->first);
        // Touching an edge counts as outside: with the view over 0 to 200, an item starting at 200
        // gets no cell.
        if (frame.right() <= left || frame.left() >= right) {
            recycle(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < numberOfItems(); ++i) {
        const QRectF frame = frames_[static_cast<std::size_t>(i)];
        if (frame.right() <= left) continue;
        // Left edges never decrease along the row, so no later item can be in view either.
        if (frame.left() >= right) break;
        CollectionViewCell* cell = cellForItem(i);
        const bool entering = cell == nullptr;
        if (entering) {
            cell = dataSource_ ? dataSource_->cellForItem(*this, i) : nullptr;
            // Without a cell the item stays out of visible_, so the next refresh asks for it
            // again.
            if (!cell) continue;
            if (cell->parentWidget() != this) addSubview(cell);
            // Recorded before willDisplay, so a delegate that looks the item up there finds its
            // cell.
            visible_[i] = cell;
        }
        // Scrolling moves the cells themselves, so those already in view need a new frame too: at
        // offset 200, content x 260 becomes 60.
        cell->setFrame(frame.translated(-left, 0));
        if (entering) {
            cell->setHidden(false);
            if (delegate_) delegate_->willDisplay(*this, *cell, i);
        }
    }
}

void CollectionView::layoutSubviews() {
    // The frames depend on the height, so a change needs a full reload. A new width affects just
    // the offset limit and the visible range. laidOutHeight_ starts at -1, so the first layout
    // pass with no earlier reload loads the data.
    if (bounds().height() != laidOutHeight_) {
        reloadData();
        return;
    }
    scroller_.applyOffset(std::min(contentOffset(), maximumContentOffset()));
    updateVisibleCells();
}

void CollectionView::setMinimumLineSpacing(double spacing) {
    lineSpacing_ = std::max(0.0, spacing);
    reloadData();
}

// Pages are as wide as the view, so their boundaries meet the items' left edges when item width
// plus spacing equals that width.
double CollectionView::pageWidth() const {
    return bounds().width();
}

void CollectionView::setPagingEnabled(bool enabled) {
    pagingEnabled_ = enabled;
    if (!enabled) {
        scroller_.setRestingOffset({});
        return;
    }
    // The arrow keys arrive only with focus, which this lets the view take by click or Tab.
    setFocusPolicy(Qt::StrongFocus);
    scroller_.setRestingOffset([this](double offset, double velocity) {
        const double width = pageWidth();
        if (width <= 0) return offset;
        // A quick flick turns the page it leans towards; a slow release goes to
        // the nearest boundary.
        constexpr double flickVelocity = 300;
        // With pages 300 wide, offset 390 is page 1.3: a fast move to higher offsets rests at 600,
        // a fast move back at 300, and a slow release at 300.
        double page = offset / width;
        if (velocity > flickVelocity)
            page = std::ceil(page);
        else if (velocity < -flickVelocity)
            page = std::floor(page);
        else
            page = std::round(page);
        return page * width;
    });
}

void CollectionView::scrollToItem(int item, bool animated) {
    if (item < 0 || item >= numberOfItems()) return;
    setContentOffset(frameForItem(item).left(), animated);
}

void CollectionView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (!pagingEnabled_ || (key != Qt::Key_Left && key != Qt::Key_Right) || pageWidth() <= 0) {
        View::keyPressEvent(event);
        return;
    }
    const double width = pageWidth();
    // From the page in view, or the one a running turn is heading for.
    const double page = std::round(contentOffset() / width) + (key == Qt::Key_Right ? 1 : -1);
    // The last page may be partial: with content 700 wide and a view of 300, turning right from
    // 300 aims at 600 but stops at 400.
    const double target = std::clamp(page * width, 0.0, maximumContentOffset());
    // At either end the target equals the offset and nothing moves, yet the key is still accepted
    // and does not pass to the parent.
    if (target != contentOffset()) scroller_.settle(target);
    event->accept();
}

// Like the other naming calls, this just records numbers while a batch is open; outside
// performBatchUpdates it does nothing.
void CollectionView::deleteItems(const std::vector<int>& items) {
    if (batch_) batch_->deleted.insert(batch_->deleted.end(), items.begin(), items.end());
}

void CollectionView::insertItems(const std::vector<int>& items) {
    if (batch_) batch_->inserted.insert(batch_->inserted.end(), items.begin(), items.end());
}

void CollectionView::reloadItems(const std::vector<int>& items) {
    if (batch_) batch_->reloaded.insert(batch_->reloaded.end(), items.begin(), items.end());
}

void CollectionView::reloadSection() {
    // Overrides whatever else the batch names: the checks are skipped and everything is reloaded.
    if (batch_) batch_->section = true;
}

// Returns an empty string for a consistent batch, otherwise the first problem found. Deleted and
// reloaded numbers are checked against the old count, inserted ones against the new.
std::string CollectionView::checkBatch(const Batch& batch, int before, int after) const {
    if (batch.section) return {};
    auto check = [](const std::vector<int>& items, int count, const char* what) -> std::string {
        std::set<int> seen;
        for (int item : items) {
            if (item < 0 || item >= count)
                return std::string(what) + " item " + std::to_string(item) + " out of 0..<" +
                       std::to_string(count);
            if (!seen.insert(item).second)
                return std::string(what) + " item " + std::to_string(item) + " twice";
        }
        return {};
    };
    if (auto e = check(batch.deleted, before, "deleted"); !e.empty()) return e;
    if (auto e = check(batch.reloaded, before, "reloaded"); !e.empty()) return e;
    if (auto e = check(batch.inserted, after, "inserted"); !e.empty()) return e;
    for (int item : batch.reloaded)
        if (std::find(batch.deleted.begin(), batch.deleted.end(), item) != batch.deleted.end())
            return "item " + std::to_string(item) + " both deleted and reloaded";
    // Five items with two deleted and one inserted must leave four. Reloads do not change the
    // count.
    const int expected =
        before - static_cast<int>(batch.deleted.size()) + static_cast<int>(batch.inserted.size());
    if (expected != after)
        return "item count " + std::to_string(after) + " after the update, expected " +
               std::to_string(before) + " - " + std::to_string(batch.deleted.size()) + " + " +
               std::to_string(batch.inserted.size());
    return {};
}

// Expects a batch that passed checkBatch. Deleting 1 and inserting 0 among four items turns the
// origins 0, 2, 3 into -1, 0, 2, 3, so the cell of old item 0 moves to position 1 with its content
// untouched.
void CollectionView::applyBatch(const Batch& batch) {
    // Where each item of the new order came from (-1: asked for anew).
    std::vector<int> origin;
    // Must be read before prepareLayout replaces the frames it counts.
    const int before = numberOfItems();
    std::vector<int> deleted = batch.deleted;
    std::sort(deleted.begin(), deleted.end());
    for (int i = 0; i < before; ++i)
        if (!std::binary_search(deleted.begin(), deleted.end(), i)) origin.push_back(i);
    std::vector<int> inserted = batch.inserted;
    // Inserting in ascending order puts each item at its final position, because later insertions
    // land behind it.
    std::sort(inserted.begin(), inserted.end());
    for (int item : inserted)
        origin.insert(origin.begin() + std::min<std::size_t>(static_cast<std::size_t>(item), origin.size()),
                      -1);
    std::map<int, CollectionViewCell*> kept;
    for (auto& [item, cell] : visible_) {
        // A reloaded item keeps its place in the order but loses its cell, so the refresh below
        // asks for a new one if it is in view.
        const bool reloaded =
            std::find(batch.reloaded.begin(), batch.reloaded.end(), item) != batch.reloaded.end();
        const auto at = std::find(origin.begin(), origin.end(), item);
        if (reloaded || at == origin.end())
            recycle(cell);
        else
            kept[static_cast<int>(at - origin.begin())] = cell;
    }
    // The cells take their new numbers before the frames change, because updateVisibleCells reads
    // both together.
    visible_ = std::move(kept);
    prepareLayout();
    scroller_.applyOffset(std::min(contentOffset(), maximumContentOffset()));
    for (auto it = visible_.begin(); it != visible_.end(); ++it)
        it->second->setFrame(frameForItem(it->first).translated(-contentOffset(), 0));
    updateVisibleCells();
}

void CollectionView::performBatchUpdates(const std::function<void()>& updates,
                                         std::function<void(bool finished)> completion) {
    // Counts the last layout, so it still gives the old number after the block has changed the
    // data source.
    const int before = numberOfItems();
    batch_ = Batch{};
    if (updates) updates();
    // The batch is closed before it is applied, so naming calls made from data source or delegate
    // callbacks during the update are ignored.
    Batch batch = std::move(*batch_);
    batch_.reset();
    const int after = dataSource_ ? std::max(0, dataSource_->numberOfItems(*this)) : 0;
    bool finished = true;
    if (batch.section) {
        reloadData();
    } else if (std::string error = checkBatch(batch, before, after); !error.empty()) {
        ++invalidBatches_;
        lastBatchError_ = error;
        std::fprintf(stderr, "CollectionView: invalid batch update (%s); reloading\n", error.c_str());
        reloadData();
        finished = false;
    } else {
        applyBatch(batch);
    }
    if (completion) {
        // The view may be destroyed before the queue gets here; the completion is then dropped.
        QPointer<CollectionView> self(this);
        dispatch::mainQueue()->async([self, completion = std::move(completion), finished] {
            if (self) completion(finished);
        });
    }
}

void CollectionView::touchesBegan(const Touches&) {
    // A touch on a moving row only stops it.
    stoppedByTouch_ = scroller_.isMoving();
    if (stoppedByTouch_) scroller_.stopScrolling();
}

void CollectionView::onTap(GestureRecognizer& sender) {
    if (stoppedByTouch_) {
        stoppedByTouch_ = false;
        return;
    }
    if (auto item = indexForItemAt(sender.location(this)))
        if (delegate_) delegate_->didSelectItem(*this, *item);
}

void CollectionView::setShowsHorizontalScrollIndicator(bool shows) {
    horizontalIndicator_ = shows;
    setNeedsDisplay();
}

QRectF CollectionView::horizontalScrollIndicatorFrame() const {
    constexpr double inset = 3, thickness = 3, shortest = 36;
    const QRectF b = bounds();
    if (!horizontalIndicator_ || contentWidth_ <= b.width() || b.width() <= 2 * inset) return {};
    const double track = b.width() - 2 * inset;
    // A view of 300 over content of 1200 has a track of 294 and a bar of 73.5. The inner minimum
    // keeps the lower limit from exceeding the upper one when the track is shorter than 36.
    const double length = std::clamp(track * b.width() / contentWidth_, std::min(shortest, track), track);
    const double maxOffset = maximumContentOffset();
    // An offset pulled past either end leaves the bar at the end of its track.
    const double share = maxOffset > 0 ? std::clamp(contentOffset() / maxOffset, 0.0, 1.0) : 0;
    return QRectF(inset + (track - length) * share, b.height() - inset - thickness, length, thickness);
}

void CollectionView::draw(QPainter& painter, const QRectF&) {
    // An empty frame covers both a switched-off bar and a row that fits.
    const QRectF bar = horizontalScrollIndicatorFrame();
    if (bar.isEmpty()) return;
    // Dark with a light edge, so that it shows over any content.
    painter.save();
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.5f), 0.5));
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.5f));
    painter.drawRoundedRect(bar, bar.height() / 2, bar.height() / 2);
    painter.restore();
}

} // namespace ui
