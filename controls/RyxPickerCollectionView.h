#pragma once
// The value dial's strip and its helpers: the layout of the steps, the
// scrolling strip itself (drag, kinetic deceleration, animated scrolls, taps
// on steps) and the intercepter that hands its events to the dial.

#include "controls/RyxPickerView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/HorizontalScroller.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

/// What the strip reports while it scrolls.
class RyxScrollViewDelegate {
public:
    virtual ~RyxScrollViewDelegate() = default;
    virtual void scrollViewDidScroll() = 0;
    virtual void scrollViewWillBeginDragging() = 0;
    virtual void scrollViewDidEndDragging(bool willDecelerate) = 0;
    virtual void scrollViewWillBeginDecelerating() = 0;
    virtual void scrollViewDidEndDecelerating() = 0;
    virtual void scrollViewDidEndScrollingAnimation() = 0;
    virtual void collectionViewDidSelectItem(int item) = 0;
};

/// Shares the strip's delegate role between the dial, which handles every
/// event it implements, and the dial's own delegate, which gets the rest.
class RyxPickerViewDelegateIntercepter : public RyxScrollViewDelegate {
public:
    RyxPickerViewDelegateIntercepter(RyxPickerView* pickerView, RyxPickerViewDelegate* delegate);

    RyxPickerView* pickerView() const { return pickerView_; }
    RyxPickerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(RyxPickerViewDelegate* delegate) { delegate_ = delegate; }

    void scrollViewDidScroll() override;
    void scrollViewWillBeginDragging() override;
    void scrollViewDidEndDragging(bool willDecelerate) override;
    void scrollViewWillBeginDecelerating() override;
    void scrollViewDidEndDecelerating() override;
    void scrollViewDidEndScrollingAnimation() override;
    void collectionViewDidSelectItem(int item) override;

private:
    QPointer<RyxPickerView> pickerView_;
    RyxPickerViewDelegate* delegate_;
};

/// A horizontal row of steps without gaps, with insets before the first and
/// after the last.
class RyxCollectionViewLayout {
public:
    void prepare(RyxPickerView& dataSource, double height);
    int count() const { return static_cast<int>(starts_.size()); }
    double contentWidth() const { return contentWidth_; }
    QRectF frameForItem(int item) const;
    /// The step under a point in content coordinates.
    std::optional<int> itemAt(QPointF contentPoint) const;

private:
    std::vector<double> starts_;
    std::vector<double> widths_;
    double height_ = 0;
    double contentWidth_ = 0;
};

class RyxPickerCollectionView : public ui::View {
    Q_OBJECT
public:
    static constexpr double decelerationRate = ui::HorizontalScroller::decelerationRate;
    static constexpr double scrollAnimationDuration = ui::HorizontalScroller::scrollAnimationDuration;
    static constexpr double frameInterval = ui::HorizontalScroller::frameInterval;
    static constexpr double minimumDecelerationVelocity = ui::HorizontalScroller::minimumDecelerationVelocity;
    static constexpr double stopVelocity = ui::HorizontalScroller::stopVelocity;

    explicit RyxPickerCollectionView(QWidget* parent = nullptr);
    ~RyxPickerCollectionView() override;

    void setDataSource(RyxPickerView* dataSource) { dataSource_ = dataSource; }
    void setScrollDelegate(RyxScrollViewDelegate* delegate) { scrollDelegate_ = delegate; }
    RyxScrollViewDelegate* scrollDelegate() const { return scrollDelegate_; }

    void setCollectionViewLayout(std::unique_ptr<RyxCollectionViewLayout> layout);
    const RyxCollectionViewLayout* collectionViewLayout() const { return layout_.get(); }
    void invalidateLayout();
    void reloadData();

    int numberOfSections() const;
    int numberOfItems() const;

    double contentOffset() const { return scroller_.offset(); }
    void setContentOffset(double offset, bool animated) { scroller_.setOffset(offset, animated); }
    double maximumContentOffset() const;
    /// Stops a deceleration or an animated scroll where it is, reporting
    /// nothing.
    void stopScrolling() { scroller_.stopScrolling(); }

    bool isDragging() const { return scroller_.isDragging(); }
    bool isDecelerating() const { return scroller_.isDecelerating(); }
    bool isScrollAnimating() const { return scroller_.isScrollAnimating(); }

    std::optional<int> indexForItemAt(QPointF contentPoint) const;
    void selectItem(int item) { selectedItem_ = item; }
    std::optional<int> selectedItem() const { return selectedItem_; }

    bool isEdgeMaskEnabled() const { return edgeMask_; }
    void setEdgeMaskEnabled(bool enabled);

    ui::PanGestureRecognizer* panGestureRecognizer() const { return pan_; }
    ui::TapGestureRecognizer* tapGestureRecognizer() const { return tap_; }

    void touchesBegan(const ui::Touches& touches) override;
    void touchesEnded(const ui::Touches& touches) override;
    void touchesCancelled(const ui::Touches& touches) override;
    /// A new size lays the steps out again.
    void layoutSubviews() override { invalidateLayout(); }

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    void onPan(ui::GestureRecognizer& sender);
    void onTap(ui::GestureRecognizer& sender);
    void drawSteps(QPainter& painter, const QRectF& bounds);

    QPointer<RyxPickerView> dataSource_;
    RyxScrollViewDelegate* scrollDelegate_ = nullptr;
    std::unique_ptr<RyxCollectionViewLayout> layout_;
    std::optional<int> selectedItem_;
    bool edgeMask_ = true;

    ui::PanGestureRecognizer* pan_ = nullptr;
    ui::TapGestureRecognizer* tap_ = nullptr;
    bool stoppedByTouch_ = false;
    ui::HorizontalScroller scroller_;
};
