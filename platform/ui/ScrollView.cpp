/*
 * Shows one zoomable view through a clipped window, as a scale, an origin and a content offset.
 * Pinches go through zoomAbout and pans through setContentOffset; both change that state, clamp
 * the offset and end in placeZoomView, which derives the zoom view's frame and decides whether
 * panning is enabled.
 */
#include "platform/ui/ScrollView.h"

#include "platform/ui/Animation.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace ui {

ScrollView::ScrollView(QWidget* parent) : View(parent) {
    setClipsToBounds(true);
    pinch_ = new PinchGestureRecognizer([this](GestureRecognizer& r) {
        auto& pinch = static_cast<PinchGestureRecognizer&>(r);
        // The recognizer's scale is relative to its own start, so it multiplies the zoom held when
        // the pinch began, not the current one.
        if (pinch.state() == GestureRecognizer::State::began) pinchStartScale_ = scale_;
        if (pinch.state() == GestureRecognizer::State::began ||
            pinch.state() == GestureRecognizer::State::changed)
            zoomAbout(pinchStartScale_ * pinch.scale(), pinch.location(this));
    });
    addGestureRecognizer(pinch_);
    pan_ = new PanGestureRecognizer([this](GestureRecognizer& r) {
        auto& pan = static_cast<PanGestureRecognizer&>(r);
        if (pan.state() == GestureRecognizer::State::began) panStartOffset_ = offset_;
        if (pan.state() == GestureRecognizer::State::began ||
            pan.state() == GestureRecognizer::State::changed)
            setContentOffset(panStartOffset_ - pan.translation(this));
    });
    addGestureRecognizer(pan_);
    updatePanning();
}

ScrollView::~ScrollView() = default;

void ScrollView::setZoomView(View* view) {
    if (zoomView_ == view) return;
    zoomView_ = view;
    if (view) addSubview(view);
    placeZoomView();
}

void ScrollView::setZoomViewSize(QSizeF size) {
    zoomViewSize_ = QSizeF(std::max(0.0, size.width()), std::max(0.0, size.height()));
    placeZoomView();
}

QRectF ScrollView::zoomViewFrame() const {
    return QRectF(zoomOrigin_, contentSize());
}

void ScrollView::setZoomViewOrigin(QPointF origin) {
    zoomOrigin_ = origin;
    offset_ = clampedOffset(offset_);
    placeZoomView();
}

QSizeF ScrollView::contentSize() const {
    return zoomViewSize_ * scale_;
}

QPointF ScrollView::clampedOffset(QPointF offset) const {
    // The origin counts towards the extent: content 500 wide at x 20 in a 300 wide view scrolls up
    // to 220. Content that fits is held at 0.
    const QRectF content = zoomViewFrame();
    const double maxX = std::max(0.0, content.right() - bounds().width());
    const double maxY = std::max(0.0, content.bottom() - bounds().height());
    return QPointF(std::clamp(offset.x(), 0.0, maxX), std::clamp(offset.y(), 0.0, maxY));
}

void ScrollView::setContentOffset(QPointF offset) {
    offset = clampedOffset(offset);
    // Compared after clamping, so dragging on against an edge doesn't notify the delegate.
    if (offset == offset_) return;
    offset_ = offset;
    placeZoomView();
    if (delegate_) delegate_->scrollViewDidScroll(*this);
}

void ScrollView::setMinimumZoomScale(double scale) {
    minimum_ = scale;
}

void ScrollView::setMaximumZoomScale(double scale) {
    maximum_ = scale;
}

void ScrollView::setZoomScale(double scale, bool animated) {
    placeAnimated(animated, [&] { zoomAbout(scale, bounds().center()); });
}

void ScrollView::placeAnimated(bool animated, const std::function<void()>& change) {
    if (animated)
        animate(kZoomAnimationDuration, change);
    else
        change();
}

void ScrollView::zoomAbout(double scale, QPointF viewPoint) {
    // NaN would pass through std::clamp and spread into the offset and frame.
    if (!std::isfinite(scale)) return;
    // Ordering the limits keeps std::clamp valid while the minimum is set above the maximum.
    scale = std::clamp(scale, std::min(minimum_, maximum_), std::max(minimum_, maximum_));
    const double old = scale_;
    // The content under the point stays under it.
    const QPointF content = (viewPoint + offset_ - zoomOrigin_) / (old > 0 ? old : 1);
    scale_ = scale;
    // Told before the offset is worked out, so an origin the delegate sets for the new scale is
    // used below. At origin 0 and offset 0, going from 1 to 2 about x 100 gives offset 100.
    if (delegate_ && scale != old) delegate_->scrollViewDidZoom(*this);
    offset_ = clampedOffset(zoomOrigin_ + content * scale_ - viewPoint);
    placeZoomView();
}

void ScrollView::zoomToRect(const QRectF& rect, bool animated) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    // The smaller ratio keeps the whole rectangle visible: 100 by 200 in a 300 by 400 view gives
    // 2. The rectangle is in the zoom view's unscaled coordinates.
    const double scale =
        std::clamp(std::min(bounds().width() / rect.width(), bounds().height() / rect.height()),
                   std::min(minimum_, maximum_), std::max(minimum_, maximum_));
    const double old = scale_;
    scale_ = scale;
    if (delegate_ && scale != old) delegate_->scrollViewDidZoom(*this);
    offset_ = clampedOffset(zoomOrigin_ + rect.center() * scale_ - bounds().center());
    // Scale and offset are already final; just the frame change is animated.
    placeAnimated(animated, [this] { placeZoomView(); });
}

void ScrollView::placeZoomView() {
    if (zoomView_) zoomView_->setFrame(zoomViewFrame().translated(-offset_));
    updatePanning();
}

void ScrollView::updatePanning() {
    // Panning only while there is something to pan to.
    const QRectF content = zoomViewFrame();
    // The half point of slack keeps rounding in the scaled size from enabling panning.
    const bool larger =
        content.right() > bounds().width() + 0.5 || content.bottom() > bounds().height() + 0.5;
    if (pan_ && pan_->isEnabled() != larger) pan_->setEnabled(larger);
}

void ScrollView::layoutSubviews() {
    // The bounds may have changed, and with them the largest valid offset.
    offset_ = clampedOffset(offset_);
    placeZoomView();
}

} // namespace ui
