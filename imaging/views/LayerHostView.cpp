#include "imaging/views/LayerHostView.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/DeviceEnvironment.h"

#include <QImage>
#include <QPainter>

LayerHostView::LayerHostView(QWidget* parent) : ui::View(parent) {}

LayerHostView::~LayerHostView() {
    repaint_->viewAlive = false;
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
    // repaint already queued finds the view gone. The request goes through the
    // main queue, not Qt's event queue: Qt hands its events over under locks
    // thread checkers cannot see, so a block passed through it reads as a race.
    layer->setPresentationHandler([this, repaint = repaint_] {
        if (repaint->posted.exchange(true)) return;
        dispatch::mainQueue()->async([this, repaint] {
            repaint->posted.store(false);
            if (repaint->viewAlive) setNeedsDisplay();
        });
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
