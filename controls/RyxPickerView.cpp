/*
 * Shows a scrolling strip of steps and tracks which one stands under its centre in selectedItem_.
 * initialize() builds the strip and the intercepter that brings its scroll events back here. While
 * the strip moves, scrollViewDidScroll updates the selection and reports new steps; when it comes
 * to rest, didEndScrolling centres the step it stopped on. Code that selects a step goes through
 * selectItem, which scrolls by way of scrollToItem, so its scroll events can pass through the same
 * tracking.
 */
#include "controls/RyxPickerView.h"

#include "controls/RyxPickerCollectionView.h"
#include "platform/ui/Font.h"

#include <QFontMetricsF>
#include <QPointer>

#include <cmath>

RyxPickerView::RyxPickerView(QWidget* parent) : ui::View(parent) {}

// Members, the intercepter among them, are destroyed before the base class, so the strip has to
// let go of it here.
RyxPickerView::~RyxPickerView() {
    if (collectionView_) collectionView_->setScrollDelegate(nullptr);
}

// The intercepter keeps the delegate it was built with and must be told of a new one. Before
// initialize() there is none, and the stored pointer is passed to it then.
void RyxPickerView::setDelegate(RyxPickerViewDelegate* delegate) {
    delegate_ = delegate;
    if (intercepter_) intercepter_->setDelegate(delegate);
}

// The default is built on first use and kept. The reference points into font_, so a later setFont
// changes what its holder reads.
const QFont& RyxPickerView::font() const {
    if (!font_) font_ = ui::monospacedDigitSystemFont(20, ui::FontWeight::regular);
    return *font_;
}
void RyxPickerView::setFont(const QFont& font) {
    font_ = font;
}

const QFont& RyxPickerView::highlightedFont() const {
    if (!highlightedFont_) highlightedFont_ = ui::monospacedDigitSystemFont(20, ui::FontWeight::regular);
    return *highlightedFont_;
}
void RyxPickerView::setHighlightedFont(const QFont& font) {
    highlightedFont_ = font;
}

void RyxPickerView::setInteritemSpacing(double spacing) {
    interitemSpacing_ = spacing;
}

void RyxPickerView::setMaskDisabled(std::optional<bool> value) {
    maskDisabled_ = value;
    // True or unset puts the edge fade on; false takes it off.
    if (collectionView_) collectionView_->setEdgeMaskEnabled(maskDisabled_.value_or(true));
}

// May run again: the old strip is first cut off from the intercepter, which is replaced further
// down, and then deleted once control is back in the event loop.
void RyxPickerView::initialize() {
    if (collectionView_) {
        collectionView_->setScrollDelegate(nullptr);
        collectionView_->removeFromSuperview();
        collectionView_->deleteLater();
    }
    auto* strip = ui::make<RyxPickerCollectionView>();
    strip->setFrame(bounds());
    strip->setBackgroundColor(Qt::transparent);
    strip->setDataSource(this);
    strip->setCollectionViewLayout(std::make_unique<RyxCollectionViewLayout>());
    addSubview(strip);
    collectionView_ = strip;
    // The assignment destroys any earlier intercepter, so it must come after the old strip was
    // detached.
    intercepter_ = std::make_unique<RyxPickerViewDelegateIntercepter>(this, delegate_);
    collectionView_->setScrollDelegate(intercepter_.get());
    if (!maskDisabled_.has_value()) maskDisabled_ = false;
    setMaskDisabled(maskDisabled_);
}

// Takes the larger of both fonts and rounds up, so a title fits in either one: widths of 30.2 and
// 31.6 give 32.
QSizeF RyxPickerView::sizeForString(const std::string& string) const {
    const QString text = QString::fromStdString(string);
    const QFontMetricsF a(font());
    const QFontMetricsF b(highlightedFont());
    return QSizeF(std::ceil(std::max(a.horizontalAdvance(text), b.horizontalAdvance(text))),
                  std::ceil(std::max(a.height(), b.height())));
}

void RyxPickerView::reloadData() {
    invalidateIntrinsicContentSize();
    if (collectionView_) collectionView_->reloadData();
}

int RyxPickerView::numberOfSections() {
    return dataSource_ && dataSource_->numberOfItemsInPickerView(*this) > 0 ? 1 : 0;
}

int RyxPickerView::numberOfItems() {
    return dataSource_ ? dataSource_->numberOfItemsInPickerView(*this) : 0;
}

// The spacing is part of the step's own width: spacing 10 and a title 23 wide give 33. Without a
// title the spacing alone is the width.
QSizeF RyxPickerView::sizeForItem(int item) {
    double width = interitemSpacing_;
    if (dataSource_)
        if (auto title = dataSource_->pickerViewTitleForItem(*this, item))
            width += sizeForString(*title).width();
    return QSizeF(width, collectionView_ ? collectionView_->bounds().height() : bounds().height());
}

// With a strip 300 wide, a first step of 20 and a last of 40, the insets are 140 and 130. The
// first step's middle then lies at 140 + 10 = 150, half the strip.
std::pair<double, double> RyxPickerView::sectionInsets() {
    const double width = collectionView_ ? collectionView_->bounds().width() : bounds().width();
    const int count = numberOfItems();
    if (count <= 0) return {0, 0};
    return {(width - sizeForItem(0).width()) / 2, (width - sizeForItem(count - 1).width()) / 2};
}

RyxCollectionViewCell RyxPickerView::cellForItem(int item) {
    RyxCollectionViewCell cell;
    cell.image = ui::Image::named(item % 5 == 0 ? "selector-tick-long" : "selector-tick-short");
    cell.tintColor = ui::SystemColors::lightGray();
    return cell;
}

// The layout's own count is checked as well as the data source's, because the frame is read from
// the layout. A step centred at 500 in a strip 300 wide gives the offset 350.
void RyxPickerView::scrollToItem(int item, bool animated) {
    if (!collectionView_ || item < 0 || item >= numberOfItems()) return;
    const RyxCollectionViewLayout* layout = collectionView_->collectionViewLayout();
    if (!layout || item >= layout->count()) return;
    const QRectF frame = layout->frameForItem(item);
    collectionView_->setContentOffset(frame.center().x() - collectionView_->bounds().width() / 2, animated);
}

// The strip is centred even if the step is already selected, which is how a resting strip snaps
// into place. notifySelection governs only the report made here; scrollViewDidScroll goes by
// whether interaction is enabled.
void RyxPickerView::selectItem(int item, bool animated, bool notifySelection) {
    if (!collectionView_ || item < 0 || item >= numberOfItems()) return;
    collectionView_->selectItem(item);
    scrollToItem(item, animated);
    if (item != selectedItem_) {
        selectedItem_ = item;
        if (notifySelection && delegate_) delegate_->pickerViewDidSelectItem(*this, item);
    }
}

// The offset plus half the width is the centre in content coordinates, the reverse of
// scrollToItem: 350 + 150 = 500. If no step lies there, nothing changes.
void RyxPickerView::didEndScrolling() {
    if (!collectionView_) return;
    const QPointF centre(collectionView_->contentOffset() + collectionView_->bounds().width() / 2,
                         collectionView_->bounds().height() / 2);
    if (auto item = collectionView_->indexForItemAt(centre)) selectItem(*item, true, true);
}

void RyxPickerView::reportTouchState(TouchStateType state) {
    if (delegate_) delegate_->pickerViewDidChangeTouchState(*this, state);
}

void RyxPickerView::scrollViewDidScroll() {
    if (delegate_) delegate_->scrollViewDidScroll(*this);
    if (!collectionView_) return;
    const QPointF centre(collectionView_->contentOffset() + collectionView_->bounds().width() / 2,
                         collectionView_->bounds().height() / 2);
    const auto item = collectionView_->indexForItemAt(centre);
    if (!item || *item == selectedItem_) return;
    // Stored even when the report is held back, so each step is reported at most once as it passes
    // the centre.
    selectedItem_ = *item;
    // Scrolls made from code with interaction off stay silent.
    if (isUserInteractionEnabled() && delegate_) delegate_->pickerViewDidSelectItem(*this, *item);
}

void RyxPickerView::scrollViewWillBeginDragging() {
    reportTouchState(TouchStateType::down);
}

void RyxPickerView::scrollViewDidEndDragging(bool willDecelerate) {
    // The delegate may delete the dial during a call; the QPointer then turns null and the rest is
    // skipped.
    QPointer<RyxPickerView> self(this);
    if (delegate_) delegate_->scrollViewDidEndDragging(*this, willDecelerate);
    if (!self) return;
    // With deceleration to come, snapping waits for scrollViewDidEndDecelerating, which also sends
    // another "up".
    if (!willDecelerate) didEndScrolling();
    if (self) reportTouchState(TouchStateType::up);
}

void RyxPickerView::scrollViewDidEndDecelerating() {
    QPointer<RyxPickerView> self(this);
    if (delegate_) delegate_->scrollViewDidEndDecelerating(*this);
    if (!self) return;
    didEndScrolling();
    if (self) reportTouchState(TouchStateType::up);
}

void RyxPickerView::scrollViewDidEndScrollingAnimation() {
    // The scroll that a tapped step started has ended: the finger's work is
    // done, so a transient focus aid goes off.
    if (!upAfterTapScroll_) return;
    // Other animated scrolls, such as the snap after a drag, find the flag down and send no "up".
    upAfterTapScroll_ = false;
    reportTouchState(TouchStateType::up);
}

// Selects without a report of its own, since the scroll it starts reports steps through
// scrollViewDidScroll. "Down" is held until that scroll ends; if the step is already centred and
// nothing moves, "up" follows at once.
void RyxPickerView::collectionViewDidSelectItem(int item) {
    QPointer<RyxPickerView> self(this);
    selectItem(item, true, false);
    if (!self) return;
    reportTouchState(TouchStateType::down);
    if (!self) return;
    if (collectionView_ && collectionView_->isScrollAnimating())
        upAfterTapScroll_ = true;
    else
        reportTouchState(TouchStateType::up);
}

// The frame comes first because the insets and the centre depend on the strip's width. The
// selected step is then centred again without animation.
void RyxPickerView::layoutSubviews() {
    if (!collectionView_) return;
    collectionView_->setFrame(bounds());
    if (dataSource_ && numberOfItems() >= 1) {
        collectionView_->setCollectionViewLayout(std::make_unique<RyxCollectionViewLayout>());
        scrollToItem(selectedItem_, false);
    } else {
        collectionView_->invalidateLayout();
    }
}

QSizeF RyxPickerView::intrinsicContentSize() const {
    return QSizeF(noIntrinsicMetric, std::max(ui::lineHeight(font()), ui::lineHeight(highlightedFont())));
}
