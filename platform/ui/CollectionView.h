#pragma once
// A horizontally scrolling row of cells (a collection view with a
// horizontal flow layout): item sizes come from the delegate, items stand
// 10 points apart with no insets, centred across the row. Only the cells of
// items in view exist as subviews; a cell that leaves the view goes back to
// the reuse pool of its identifier, and the delegate hears will-display each
// time a cell comes into view. A tap on an item reports did-select; a drag
// scrolls with the dial strip's deceleration.
//
// Paging (the photo pager): a release comes to rest on a page boundary (the
// nearest, or the next one in the direction of a quick flick), the arrow keys
// turn one page while the view has focus, and both report the end of
// deceleration once the page is reached. Batch updates are checked against
// the data source's counts: a bad batch is logged, counted and recovered by
// a full reload. Main thread only.

#include "platform/ui/HorizontalScroller.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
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

    /// The gap between items (10 unless set).
    double minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumLineSpacing(double spacing);

    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool enabled);
    /// Scrolls so that the item's left edge is at the view's left edge.
    void scrollToItem(int item, bool animated);

    // Batch updates ------------------------------------------------------------
    /// Inside performBatchUpdates' block: items before the update...
    void deleteItems(const std::vector<int>& items);
    void reloadItems(const std::vector<int>& items);
    /// ...and positions after it.
    void insertItems(const std::vector<int>& items);
    /// Every item again from the data source.
    void reloadSection();
    /// Runs `updates` (which changes the data source and names what changed),
    /// then checks the names against the counts before and after and moves
    /// the cells accordingly: kept cells keep their content, deleted ones go,
    /// reloaded and inserted items are asked for. The completion runs on the
    /// main queue afterwards (false for a bad batch).
    void performBatchUpdates(const std::function<void()>& updates,
                             std::function<void(bool finished)> completion = {});
    /// Bad batches so far and the reason of the last one.
    int invalidBatchCount() const { return invalidBatches_; }
    const std::string& lastBatchError() const { return lastBatchError_; }

    double contentOffset() const { return scroller_.offset(); }
    void setContentOffset(double offset, bool animated) { scroller_.setOffset(offset, animated); }
    double maximumContentOffset() const;
    bool isDragging() const { return scroller_.isDragging(); }
    bool isDecelerating() const { return scroller_.isDecelerating(); }

    PanGestureRecognizer* panGestureRecognizer() const { return pan_; }
    TapGestureRecognizer* tapGestureRecognizer() const { return tap_; }

    /// The bar along the bottom edge that shows where the view stands in a
    /// row wider than itself (off unless asked for; the row scrolls only
    /// horizontally, so the vertical flag draws nothing).
    bool showsHorizontalScrollIndicator() const { return horizontalIndicator_; }
    void setShowsHorizontalScrollIndicator(bool shows);
    bool showsVerticalScrollIndicator() const { return verticalIndicator_; }
    void setShowsVerticalScrollIndicator(bool shows) { verticalIndicator_ = shows; }
    /// Where the horizontal bar is drawn, in the view's coordinates; empty
    /// while it is off or the row fits the view.
    QRectF horizontalScrollIndicatorFrame() const;

    void layoutSubviews() override;
    void touchesBegan(const Touches& touches) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    struct Batch {
        std::vector<int> deleted, inserted, reloaded;
        bool section = false;
    };
    std::string checkBatch(const Batch& batch, int before, int after) const;
    void applyBatch(const Batch& batch);
    double pageWidth() const;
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
    double lineSpacing_ = itemSpacing;
    bool pagingEnabled_ = false;
    bool horizontalIndicator_ = false;
    bool verticalIndicator_ = false;
    std::optional<Batch> batch_;
    int invalidBatches_ = 0;
    std::string lastBatchError_;
    HorizontalScroller scroller_;
};

} // namespace ui
