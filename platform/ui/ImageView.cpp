/*
 * Paints one image placed by the content mode and tinted with the view's presentation tint.
 */
#include "platform/ui/ImageView.h"

namespace ui {

ImageView::ImageView(QWidget* parent) : View(parent) {
    setUserInteractionEnabled(false);
}

void ImageView::setImage(const Image& image) {
    if (image == image_) return;
    // Compared before image_ is overwritten; nullness counts too, because a null image reports
    // noIntrinsicMetric instead of its zero size.
    const bool sizeChanged = image.size() != image_.size() || image.isNull() != image_.isNull();
    image_ = image;
    if (sizeChanged) invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

QSizeF ImageView::intrinsicContentSize() const {
    if (image_.isNull()) return QSizeF(noIntrinsicMetric, noIntrinsicMetric);
    return image_.size();
}

void ImageView::draw(QPainter& painter, const QRectF& bounds) {
    if (image_.isNull()) return;
    image_.draw(painter, contentRect(contentMode(), image_.size(), bounds), presentationTintColor());
}

} // namespace ui
