#include "platform/ui/CollectionView.h"

#include <algorithm>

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
                                            updateVisibleCells();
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
    cell->reuseIdentifier_ = identifier;
    return cell;
}

void CollectionView::prepareLayout() {
    frames_.clear();
    contentWidth_ = 0;
    laidOutHeight_ = bounds().height();
    const int count = dataSource_ ? std::max(0, dataSource_->numberOfItems(*this)) : 0;
    double x = 0;
    for (int i = 0; i < count; ++i) {
        QSizeF size = delegate_ ? delegate_->sizeForItem(*this, i) : QSizeF();
        size = QSizeF(std::max(0.0, size.width()), std::max(0.0, size.height()));
        if (i > 0) x += itemSpacing;
        frames_.emplace_back(x, (laidOutHeight_ - size.height()) / 2, size.width(), size.height());
        x += size.width();
    }
    contentWidth_ = x;
}

void CollectionView::reloadData() {
    for (auto& [item, cell] : visible_)
        recycle(cell);
    visible_.clear();
    prepareLayout();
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
    cell->setHidden(true);
    if (cell->reuseIdentifier_.empty()) {
        // Not from a pool: nobody can hand it out again.
        cell->deleteLater();
        return;
    }
    pool_[cell->reuseIdentifier_].push_back(cell);
}

void CollectionView::updateVisibleCells() {
    const double left = contentOffset();
    const double right = left + bounds().width();
    for (auto it = visible_.begin(); it != visible_.end();) {
        const QRectF frame = frameForItem(it->first);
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
        if (frame.left() >= right) break;
        CollectionViewCell* cell = cellForItem(i);
        const bool entering = cell == nullptr;
        if (entering) {
            cell = dataSource_ ? dataSource_->cellForItem(*this, i) : nullptr;
            if (!cell) continue;
            if (cell->parentWidget() != this) addSubview(cell);
            visible_[i] = cell;
        }
        cell->setFrame(frame.translated(-left, 0));
        if (entering) {
            cell->setHidden(false);
            if (delegate_) delegate_->willDisplay(*this, *cell, i);
        }
    }
}

void CollectionView::layoutSubviews() {
    if (bounds().height() != laidOutHeight_) {
        reloadData();
        return;
    }
    scroller_.applyOffset(std::min(contentOffset(), maximumContentOffset()));
    updateVisibleCells();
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

} // namespace ui
