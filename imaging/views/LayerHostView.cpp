#include "imaging/views/LayerHostView.h"

#include "platform/ui/DeviceEnvironment.h"

#include <QImage>
#include <QMetaObject>
#include <QPainter>

LayerHostView::LayerHostView(QWidget* parent) : ui::View(parent) {}

LayerHostView::~LayerHostView() {
    // A present on another thread must not reach a view being torn down.
    for (const auto& layer : sublayers_)
        layer->setPresentationHandler(nullptr);
}

Rect LayerHostView::hostFrame() const {
    const QRectF f = frame();
    return Rect{f.x(), f.y(), f.width(), f.height()};
}

void LayerHostView::addSublayer(std::shared_ptr<gpu::DrawableLayer> layer) {
    if (!layer) return;
    // The handler is cleared before the view goes (see the destructor); a
    // repaint already queued is dropped by Qt with the view.
    layer->setPresentationHandler([this, posted = repaintPosted_] {
        if (posted->exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this, posted] {
                posted->store(false);
                setNeedsDisplay();
            },
            Qt::QueuedConnection);
    });
    sublayers_.push_back(std::move(layer));
    setNeedsDisplay();
}

double LayerHostView::screenScale() const {
    return ui::DeviceEnvironment::current().scale();
}

double LayerHostView::screenNativeScale() const {
    return ui::DeviceEnvironment::current().scale();
}

void LayerHostView::draw(QPainter& painter, const QRectF&) {
    for (const auto& layer : sublayers_) {
        const gpu::Rect f = layer->frame();
        if (f.width <= 0 || f.height <= 0) continue;
        const auto frame = layer->presentedFrame();
        if (!frame) continue;
        const cv::Mat& pixels = frame->pixels();
        // The frame stays unchanged while it is held, so it is drawn in place.
        const QImage image(pixels.data, pixels.cols, pixels.rows, int(pixels.step[0]), QImage::Format_RGB32);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(f.x, f.y, f.width, f.height), image);
        painter.restore();
    }
}
