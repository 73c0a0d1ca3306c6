#include "imaging/views/LayerHostView.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/DeviceEnvironment.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <cmath>

namespace {
constexpr int maximumCopiedRects = 8;
} // namespace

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

std::vector<LayerHostView::ShownFrame> LayerHostView::shownFrames() const {
    std::vector<ShownFrame> frames;
    for (const auto& layer : sublayers_) {
        const gpu::Rect f = layer->frame();
        if (f.width <= 0 || f.height <= 0) continue;
        if (auto frame = layer->presentedFrame()) frames.push_back({layer.get(), std::move(frame), f});
    }
    return frames;
}

void LayerHostView::drawFrames(QPainter& painter, const std::vector<ShownFrame>& frames) {
    for (const ShownFrame& shown : frames) {
        const cv::Mat& pixels = shown.frame->pixels();
        const gpu::Rect& f = shown.rect;
        // The frame stays unchanged while it is held, so it is drawn in place.
        const QImage image(pixels.data, pixels.cols, pixels.rows, int(pixels.step[0]), QImage::Format_RGB32);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(f.x, f.y, f.width, f.height), image);
        painter.restore();
    }
}

bool LayerHostView::keptFramesAreCurrent(const std::vector<ShownFrame>& frames, QSize pixels,
                                         double scale) const {
    if (kept_.isNull() || kept_.size() != pixels || kept_.devicePixelRatio() != scale ||
        keptFrames_.size() != frames.size())
        return false;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (keptFrames_[i] != KeptFrame{frames[i].layer, frames[i].frame->frameNumber(), frames[i].rect})
            return false;
    return true;
}

void LayerHostView::draw(QPainter& painter, const QRectF& bounds) {
    const std::vector<ShownFrame> frames = shownFrames();
    if (frames.empty()) {
        kept_ = QImage();
        keptFrames_.clear();
        return;
    }
    // Pixels can be copied only to whole pixels, neither scaled nor turned.
    const QTransform& device = painter.deviceTransform();
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const auto whole = [](double v) { return v == std::floor(v); };
    if (device.type() > QTransform::TxScale || device.m11() != scale || device.m22() != scale ||
        !whole(device.dx()) || !whole(device.dy())) {
        drawFrames(painter, frames);
        return;
    }
    const QRegion clip = painter.paintEngine() ? painter.paintEngine()->systemClip() : QRegion();
    const QSize pixels(static_cast<int>(std::ceil(bounds.width() * scale)),
                       static_cast<int>(std::ceil(bounds.height() * scale)));
    if (!keptFramesAreCurrent(frames, pixels, scale)) {
        // Kept when drawn whole (a new frame repaints all of the view); a
        // repaint of part of it draws that part as before.
        QRegion shown;
        for (const ShownFrame& f : frames)
            shown += device.mapRect(QRectF(f.rect.x, f.rect.y, f.rect.width, f.rect.height)).toAlignedRect();
        if (!clip.isEmpty() && !(shown - clip).isEmpty()) {
            drawFrames(painter, frames);
            return;
        }
        // The image of the frame before is drawn over (a new one each frame
        // would cost more than the drawing).
        if (kept_.size() != pixels || kept_.devicePixelRatio() != scale) {
            kept_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            kept_.setDevicePixelRatio(scale);
        }
        kept_.fill(Qt::transparent);
        {
            QPainter p(&kept_);
            p.setRenderHints(painter.renderHints());
            drawFrames(p, frames);
        }
        keptFrames_.clear();
        for (const ShownFrame& f : frames)
            keptFrames_.push_back({f.layer, f.frame->frameNumber(), f.rect});
    }
    // A copy through a clip of several rectangles takes Qt's slow path; one
    // rectangle at a time it is a plain blend.
    if (clip.isEmpty() || clip.rectCount() > maximumCopiedRects) {
        painter.drawImage(QPointF(0, 0), kept_);
        return;
    }
    const QTransform toView = device.inverted();
    for (const QRect& r : clip) {
        painter.save();
        painter.setClipRect(toView.mapRect(QRectF(r)), Qt::IntersectClip);
        painter.drawImage(QPointF(0, 0), kept_);
        painter.restore();
    }
}
