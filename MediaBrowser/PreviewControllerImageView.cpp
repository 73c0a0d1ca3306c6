/*
 * Fits a photo to its page and keeps it centred while zooming. display() sets the photo's size,
 * derives the zoom limits from it and starts at the minimum; replaceImage() changes just the image
 * shown. Zoom changes come back through scrollViewDidZoom(), which centres the photo again and
 * then calls onZoom, while layoutSubviews() recomputes the limits when the page size changes.
 */
#include "MediaBrowser/PreviewControllerImageView.h"

#include <algorithm>

PreviewControllerImageView::PreviewControllerImageView(QWidget* parent)
    : ui::ScrollView(parent), zoomView_(ui::make<ui::ImageView>()) {
    setShowsScrollIndicators(false);
    setDelegate(this);
    setZoomView(zoomView_);
}

ui::TapGestureRecognizer* PreviewControllerImageView::zoomingTap() {
    if (!zoomingTap_) {
        zoomingTap_ = new ui::TapGestureRecognizer([this](ui::GestureRecognizer& r) { handleZoomingTap(r); });
        zoomingTap_->setNumberOfTapsRequired(2);
    }
    return zoomingTap_;
}

PreviewControllerImageView::Scales PreviewControllerImageView::zoomScales(QSizeF bounds, QSizeF photo) {
    if ((bounds.width() == 0 && bounds.height() == 0) || (photo.width() == 0 && photo.height() == 0) ||
        photo.width() <= 0 || photo.height() <= 0)
        return {1, 1};
    // The minimum fits the whole photo, and how small it is picks the maximum. In a view of
    // 800x600, a photo of 1600x1200 gets 0.5 to 1, one of 4000x3000 gets 0.2 to 0.7, and one of
    // 400x300 gets 2 to 2, which leaves no room to zoom.
    const double minimum = std::min(bounds.width() / photo.width(), bounds.height() / photo.height());
    double maximum;
    if (minimum >= 0.5)
        maximum = std::max(minimum, 1.0);
    else if (minimum >= 0.1)
        maximum = 0.7;
    else
        maximum = 0.3;
    return {minimum, maximum};
}

void PreviewControllerImageView::display(const ui::Image& image, QSizeF photoSize) {
    zoomView_->setImage(image);
    setZoomViewSize(photoSize.isEmpty() ? image.size() : photoSize);
    setZoomScales();
    setZoomScale(minimumZoomScale());
    setContentOffset({0, 0});
    centerZoomView();
    if (zoomingTap()->view() != zoomView_) zoomView_->addGestureRecognizer(zoomingTap());
    zoomView_->setUserInteractionEnabled(true);
}

void PreviewControllerImageView::replaceImage(const ui::Image& image) {
    zoomView_->setImage(image);
}

void PreviewControllerImageView::setZoomScales() {
    const Scales scales = zoomScales(bounds().size(), zoomViewSize());
    setMaximumZoomScale(scales.maximum);
    setMinimumZoomScale(scales.minimum);
}

void PreviewControllerImageView::centerZoomView() {
    const QSizeF frame = contentSize();
    const double x = frame.width() < bounds().width() ? (bounds().width() - frame.width()) / 2 : 0;
    const double y = frame.height() < bounds().height() ? (bounds().height() - frame.height()) / 2 : 0;
    setZoomViewOrigin(QPointF(x, y));
}

void PreviewControllerImageView::zoomToPoint(QPointF point, bool animated) {
    const double current = zoomScale();
    const double minimum = minimumZoomScale();
    const double maximum = maximumZoomScale();
    if (minimum > 1 && minimum == maximum) return;
    const double target = current == minimum ? maximum : minimum;
    // At a target scale of 1 in a view of 800x600, a tap at (1000, 700) asks for the 800x600 area
    // starting at (600, 400).
    const QSizeF size(bounds().width() / target, bounds().height() / target);
    zoomToRect(QRectF(point - QPointF(size.width() / 2, size.height() / 2), size), animated);
}

void PreviewControllerImageView::layoutSubviews() {
    // A new page size (a turn) fits the photo again.
    const Scales scales = zoomScales(bounds().size(), zoomViewSize());
    if (scales.minimum != minimumZoomScale() || scales.maximum != maximumZoomScale()) {
        // Noted before the limits change: a photo at the old minimum follows the new one, while a
        // zoomed-in photo is not fitted again here.
        const bool fitted = zoomScale() == minimumZoomScale();
        setZoomScales();
        if (fitted) setZoomScale(minimumZoomScale());
    }
    ui::ScrollView::layoutSubviews();
    centerZoomView();
}

void PreviewControllerImageView::scrollViewDidZoom(ui::ScrollView&) {
    centerZoomView();
    if (onZoom) onZoom(*this);
}

void PreviewControllerImageView::handleZoomingTap(ui::GestureRecognizer& tap) {
    // In the photo's own coordinates.
    const QPointF inView = tap.location(this);
    const double scale = zoomScale() > 0 ? zoomScale() : 1;
    // With the photo's origin at (0, 75), no offset and a scale of 0.5, a tap at (500, 375)
    // becomes (1000, 600).
    zoomToPoint((inView + contentOffset() - zoomViewFrame().topLeft()) / scale, true);
}
