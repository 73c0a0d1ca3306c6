#include "imaging/views/HistogramView.h"

#include "platform/ui/DeviceEnvironment.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

HistogramView::HistogramView(QWidget* parent) : ui::View(parent) {
    setupView();
}

void HistogramView::setupView() {
    setBackgroundColor(NonSelectedColor);
    display = new ui::ImageView;
    display->setContentMode(ui::ContentMode::scaleToFill);
    addSubview(display);
    layoutSubviews();
}

void HistogramView::layoutSubviews() {
    // Insets: 5 points at the sides and the top, 3 at the bottom.
    const QRectF b = bounds();
    display->setFrame(QRectF(5, 5, std::max(0.0, b.width() - 10), std::max(0.0, b.height() - 8)));
}

void HistogramView::setHistogram(Histogram histogram) {
    histogram_ = std::move(histogram);
    redrawHistogram();
}

void HistogramView::redrawHistogram() {
    if (histogram_.empty()) return;
    const std::size_t m = *std::max_element(histogram_.begin(), histogram_.end());
    const double h = bounds().height();
    const int width = int(2 * histogram_.size());
    const int height = int(h);
    if (width <= 0 || height <= 0) return; // no drawing context for an empty size
    const double scale = ui::DeviceEnvironment::current().scale();
    QImage image(int(std::ceil(width * scale)), int(std::ceil(height * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QPen pen(Qt::white);
        pen.setWidthF(1.0);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        for (std::size_t i = 0; i < histogram_.size(); ++i) {
            // With no samples at all every line is the 1-point minimum; the
            // scaled length is only taken when there is a largest bucket.
            const double scaled = m > 0 ? h / double(m) * double(histogram_[i]) : 0.0;
            const double length = std::max(scaled, 1.0);
            const double x = 2.0 * double(i);
            painter.drawLine(QPointF(x, h), QPointF(x, h - length));
        }
    }
    image_ = image;
    display->setImage(ui::Image::fromQImage(image_, scale));
}

void HistogramView::onTap() {
    if (delegate_) delegate_->histogramTapped(*this);
}
