#pragma once
// A horizontally scrolling row of cells (the design's collection view with
// a horizontal flow layout): item sizes come from the delegate, items stand
// 10 points apart with no insets, centred across the row. Only the cells of
// items in view exist as subviews; a cell that leaves the view goes back to
// the reuse pool of its identifier, and the delegate hears will-display each
// time a cell comes into view. A tap on an item reports did-select; a drag
// scrolls with the dial strip's deceleration. Main thread only.

#include "platform/ui/HorizontalScroller.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class CollectionViewCell : public View {
    Q_OBJECT
public:
    explicit CollectionViewCell(QWidget* parent = nullptr);

    /// The cell's content; turn this, not the cell.
    View* contentView() const { return contentView_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    /// Called before a reused cell is handed out again.
    virtual void prepareForReuse() {}

    void layoutSubviews() override;

private:
    friend class CollectionView;
    View* contentView_;
    std::string reuseIdentifier_;
};

class CollectionView;

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int numberOfItems(CollectionView& view) = 0;
    /// Usually a dequeued cell; never null.
    virtual CollectionViewCell* cellForItem(CollectionView& view, int item) = 0;
};

class CollectionViewDelegate {
public:
    virtual ~CollectionViewDelegate() = default;
    virtual QSizeF sizeForItem(CollectionView& view, int item) = 0;
    virtual void willDisplay(CollectionView&, CollectionViewCell&, int /*item*/) {}
    virtual void didSelectItem(CollectionView&, int /*item*/) {}
    virtual void didScroll(CollectionView&) {}
    virtual void didEndDragging(CollectionView&, bool /*willDecelerate*/) {}
    virtual void didEndDecelerating(CollectionView&) {}
};

class CollectionView : public View {
    Q_OBJECT
public:
    static constexpr double itemSpacing = 10;
    using CellFactory = std::function<CollectionViewCell*()>;

    explicit CollectionView(QWidget* parent = nullptr);
    ~CollectionView() override;

    /// Neither is owned.
    void setDataSource(CollectionViewDataSource* dataSource) { dataSource_ = dataSource; }
    void setDelegate(CollectionViewDelegate* delegate) { delegate_ = delegate; }

    void registerCell(const std::string& identifier, CellFactory factory);
    /// A pooled cell of the identifier (prepared for reuse) or a new one;
    /// null for an identifier never registered.
    CollectionViewCell* dequeueReusableCell(const std::string& identifier);

    /// Asks the data source again: every cell is rebuilt.
    void reloadData();
    int numberOfItems() const { return static_cast<int>(frames_.size()); }

    /// Content coordinates.
    QRectF frameForItem(int item) const;
    double contentWidth() const { return contentWidth_; }
    /// The item under a point of the view, if any.
    std::optional<int> indexForItemAt(QPointF point) const;

    /// The cells in view, in item order.
    std::vector<CollectionViewCell*> visibleCells() const;
    std::vector<int> indexesForVisibleItems() const;
    /// The cell of an item in view, else null.
    CollectionViewCell* cellForItem(int item) const;

    double contentOffset() const { return scroller_.offset(); }
    void setContentOffset(double offset, bool animated) { scroller_.setOffset(offset, animated); }
    double maximumContentOffset() const;
    bool isDragging() const { return scroller_.isDragging(); }
    bool isDecelerating() const { return scroller_.isDecelerating(); }

    PanGestureRecognizer* panGestureRecognizer() const { return pan_; }
    TapGestureRecognizer* tapGestureRecognizer() const { return tap_; }

    void layoutSubviews() override;
    void touchesBegan(const Touches& touches) override;

private:
    void prepareLayout();
    void updateVisibleCells();
    void recycle(CollectionViewCell* cell);
    void onTap(GestureRecognizer& sender);

    CollectionViewDataSource* dataSource_ = nullptr;
    CollectionViewDelegate* delegate_ = nullptr;
    std::map<std::string, CellFactory> factories_;
    std::map<std::string, std::vector<CollectionViewCell*>> pool_;
    std::map<int, CollectionViewCell*> visible_;
    std::vector<QRectF> frames_;
    double contentWidth_ = 0;
    double laidOutHeight_ = -1;
    PanGestureRecognizer* pan_ = nullptr;
    TapGestureRecognizer* tap_ = nullptr;
    bool stoppedByTouch_ = false;
    HorizontalScroller scroller_;
};

} // namespace ui
