/*
 * Scrolls, hit-tests and paints a row of steps that exist only as numbers in a layout, not as
 * child views. Sizes and insets flow from the data source into the layout when it is prepared, and
 * images are fetched from the data source during each paint. Touches and gestures drive the
 * scroller, whose hooks redraw the strip and tell the scroll delegate; the intercepter can fill
 * that role and pass the events to the dial. The offset links it all: content x minus offset gives
 * view x.
 */
#include "controls/RyxPickerCollectionView.h"

#include "platform/ui/Animation.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>

// --- intercepter ---------------------------------------------------------------

RyxPickerViewDelegateIntercepter::RyxPickerViewDelegateIntercepter(RyxPickerView* pickerView,
                                                                   RyxPickerViewDelegate* delegate)
    : pickerView_(pickerView), delegate_(delegate) {}

// pickerView_ turns null when the dial is destroyed, so late events are dropped here and in the
// methods below. delegate_ is a plain pointer and has to be replaced through setDelegate() before
// its object dies.
void RyxPickerViewDelegateIntercepter::scrollViewDidScroll() {
    if (pickerView_) pickerView_->scrollViewDidScroll();
}
void RyxPickerViewDelegateIntercepter::scrollViewWillBeginDragging() {
    if (pickerView_) pickerView_->scrollViewWillBeginDragging();
}
void RyxPickerViewDelegateIntercepter::scrollViewDidEndDragging(bool willDecelerate) {
    if (pickerView_) pickerView_->scrollViewDidEndDragging(willDecelerate);
}
void RyxPickerViewDelegateIntercepter::scrollViewWillBeginDecelerating() {
    // The dial has no use for it; the outer delegate may.
    if (pickerView_ && delegate_) delegate_->scrollViewWillBeginDecelerating(*pickerView_);
}
void RyxPickerViewDelegateIntercepter::scrollViewDidEndDecelerating() {
    if (pickerView_) pickerView_->scrollViewDidEndDecelerating();
}
void RyxPickerViewDelegateIntercepter::scrollViewDidEndScrollingAnimation() {
    if (pickerView_) pickerView_->scrollViewDidEndScrollingAnimation();
}
void RyxPickerViewDelegateIntercepter::collectionViewDidSelectItem(int item) {
    if (pickerView_) pickerView_->collectionViewDidSelectItem(item);
}

// --- layout ------------------------------------------------------------------

void RyxCollectionViewLayout::prepare(RyxPickerView& dataSource, double height) {
    starts_.clear();
    widths_.clear();
    height_ = height;
    contentWidth_ = 0;
    // Without a section there are no items, whatever the item count says.
    const int count = dataSource.numberOfSections() > 0 ? dataSource.numberOfItems() : 0;
    if (count <= 0) return;
    const auto [left, right] = dataSource.sectionInsets();
    double x = left;
    for (int i = 0; i < count; ++i) {
        // A negative width counts as zero, which keeps starts_ in ascending order for the binary
        // search in itemAt().
        const double w = std::max(0.0, dataSource.sizeForItem(i).width());
        starts_.push_back(x);
        widths_.push_back(w);
        x += w;
    }
    contentWidth_ = x + right;
}

QRectF RyxCollectionViewLayout::frameForItem(int item) const {
    if (item < 0 || item >= count()) return {};
    return QRectF(starts_[static_cast<std::size_t>(item)], 0, widths_[static_cast<std::size_t>(item)],
                  height_);
}

std::optional<int> RyxCollectionViewLayout::itemAt(QPointF p) const {
    if (starts_.empty() || p.y() < 0 || p.y() > height_) return std::nullopt;
    // Finds the first step starting beyond the point and goes one back. With starts 100, 110 and
    // 120 and widths of 10, x = 115 stops at 120 and gives index 1; x = 95 lies in the left inset
    // and x = 130 past the last step, so both give nothing. A step owns its left edge but not its
    // right.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), p.x());
    if (it == starts_.begin()) return std::nullopt;
    const auto index = static_cast<std::size_t>(std::distance(starts_.begin(), it) - 1);
    if (p.x() >= starts_[index] + widths_[index]) return std::nullopt;
    return static_cast<int>(index);
}

// --- strip -------------------------------------------------------------------

RyxPickerCollectionView::RyxPickerCollectionView(QWidget* parent)
    : ui::View(parent), scroller_(this, ui::HorizontalScroller::Hooks{
                                            [this] { return maximumContentOffset(); },
                                            [this] {
                                                // The steps are painted from the offset, so a new
                                                // offset shows only after a redraw.
                                                setNeedsDisplay();
                                                if (scrollDelegate_) scrollDelegate_->scrollViewDidScroll();
                                            },
                                            [this] {
                                                // A touch that turns into a drag is no longer a mere
                                                // stop, so a later tap must not be taken for one.
                                                stoppedByTouch_ = false;
                                                if (scrollDelegate_)
                                                    scrollDelegate_->scrollViewWillBeginDragging();
                                            },
                                            [this](bool decelerate) {
                                                if (scrollDelegate_)
                                                    scrollDelegate_->scrollViewDidEndDragging(decelerate);
                                            },
                                            [this] {
                                                if (scrollDelegate_)
                                                    scrollDelegate_->scrollViewWillBeginDecelerating();
                                            },
                                            [this] {
                                                if (scrollDelegate_)
                                                    scrollDelegate_->scrollViewDidEndDecelerating();
                                            },
                                            [this] {
                                                if (scrollDelegate_)
                                                    scrollDelegate_->scrollViewDidEndScrollingAnimation();
                                            },
                                        }) {
    pan_ = new ui::PanGestureRecognizer([this](ui::GestureRecognizer& r) { onPan(r); });
    addGestureRecognizer(pan_);
    tap_ = new ui::TapGestureRecognizer([this](ui::GestureRecognizer& r) { onTap(r); });
    addGestureRecognizer(tap_);
}

RyxPickerCollectionView::~RyxPickerCollectionView() = default;

void RyxPickerCollectionView::setCollectionViewLayout(std::unique_ptr<RyxCollectionViewLayout> layout) {
    layout_ = std::move(layout);
    invalidateLayout();
}

void RyxPickerCollectionView::invalidateLayout() {
    // Until both the layout and the data source are set, this only asks for a redraw.
    // setDataSource() lays nothing out itself, so a reload has to follow it.
    if (layout_ && dataSource_) layout_->prepare(*dataSource_, bounds().height());
    setNeedsDisplay();
}

void RyxPickerCollectionView::reloadData() {
    invalidateLayout();
}

int RyxPickerCollectionView::numberOfSections() const {
    return dataSource_ ? dataSource_->numberOfSections() : 0;
}

int RyxPickerCollectionView::numberOfItems() const {
    return dataSource_ && numberOfSections() > 0 ? dataSource_->numberOfItems() : 0;
}

double RyxPickerCollectionView::maximumContentOffset() const {
    if (!layout_) return 0;
    // Content 500 wide in a 300-wide strip can scroll by 200; content that fits cannot scroll at
    // all.
    return std::max(0.0, layout_->contentWidth() - bounds().width());
}

std::optional<int> RyxPickerCollectionView::indexForItemAt(QPointF contentPoint) const {
    if (!layout_) return std::nullopt;
    return layout_->itemAt(contentPoint);
}

void RyxPickerCollectionView::setEdgeMaskEnabled(bool enabled) {
    edgeMask_ = enabled;
    setNeedsDisplay();
}

void RyxPickerCollectionView::onPan(ui::GestureRecognizer& sender) {
    // The cast holds because pan_ is the one recognizer wired to this handler.
    scroller_.onPan(static_cast<ui::PanGestureRecognizer&>(sender));
}

void RyxPickerCollectionView::onTap(ui::GestureRecognizer& sender) {
    if (stoppedByTouch_) {
        // The touch only stopped a moving strip: let it come to rest on a step.
        stoppedByTouch_ = false;
        // stopScrolling() reported nothing, so this stands in for the end of the movement; false
        // says that no deceleration follows.
        if (scrollDelegate_) scrollDelegate_->scrollViewDidEndDragging(false);
        return;
    }
    const QPointF p = sender.location(this);
    // The tap is in view coordinates and the layout in content coordinates: a tap at 40 with
    // offset 200 looks up 240.
    if (auto item = indexForItemAt(QPointF(p.x() + contentOffset(), p.y()))) {
        if (scrollDelegate_) scrollDelegate_->collectionViewDidSelectItem(*item);
    }
}

void RyxPickerCollectionView::touchesBegan(const ui::Touches&) {
    // Has to be read before the stop below, after which the scroller no longer counts as moving.
    // onTap() uses the answer to tell a stopping touch from a choice of step.
    stoppedByTouch_ = scroller_.isMoving();
    if (stoppedByTouch_) stopScrolling();
    if (dataSource_) dataSource_->reportTouchState(TouchStateType::down);
}

void RyxPickerCollectionView::touchesEnded(const ui::Touches&) {
    if (dataSource_) dataSource_->reportTouchState(TouchStateType::up);
}

void RyxPickerCollectionView::touchesCancelled(const ui::Touches&) {}

void RyxPickerCollectionView::drawSteps(QPainter& painter, const QRectF& bounds) {
    if (!layout_ || !dataSource_) return;
    const int count = layout_->count();
    const double offset = contentOffset();
    const double left = offset;
    const double right = offset + bounds.width();
    for (int i = 0; i < count; ++i) {
        const QRectF frame = layout_->frameForItem(i);
        // Steps lie in ascending order, so those left of the window are skipped and the first one
        // beyond its right edge ends the loop. Images are thus requested just for steps that touch
        // the window.
        if (frame.right() < left) continue;
        if (frame.left() > right) break;
        const RyxCollectionViewCell cell = dataSource_->cellForItem(i);
        if (cell.image.isNull()) continue;
        const QRectF onScreen = frame.translated(-offset, 0);
        cell.image.draw(painter, ui::contentRect(ui::ContentMode::center, cell.image.size(), onScreen),
                        cell.tintColor);
    }
}

void RyxPickerCollectionView::draw(QPainter& painter, const QRectF& bounds) {
    if (!edgeMask_) {
        drawSteps(painter, bounds);
        return;
    }
    // The steps fade out over the outer 35 % on each side; the fade stays
    // put while the steps move.
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The layer is sized in device pixels, 600 by 80 for a 300 by 40 strip at scale 2. Setting the
    // same ratio on it lets drawSteps() go on working in points.
    QImage layer((bounds.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.setDevicePixelRatio(scale);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        drawSteps(p, bounds);
        QLinearGradient gradient(bounds.topLeft(), bounds.topRight());
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(0.35, Qt::black);
        gradient.setColorAt(0.65, Qt::black);
        gradient.setColorAt(1, Qt::transparent);
        // Multiplies the painted steps by the gradient's alpha. In a 300-wide strip they are
        // opaque from 105 to 195 and at half strength at 52.5. Done directly on the target
        // painter, this mode would also fade what was already painted behind the strip, hence the
        // separate layer.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(bounds, gradient);
    }
    // The inner painter has ended with its scope, so the layer is complete before it is drawn.
    painter.drawImage(bounds.topLeft(), layer);
}
