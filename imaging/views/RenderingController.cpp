#include "imaging/views/RenderingController.h"

#include <algorithm>

RenderingController::RenderingController(QWidget* parent) : LayerHostView(parent) {
    setupView();
}

RenderingController::~RenderingController() {
    // The renderers go before the views their layers live in.
    zoomRenderer.reset();
    renderer.reset();
}

void RenderingController::setupView() {
    if (renderer) return;
    setBackgroundColor(Qt::black);
    renderer = std::make_unique<Renderer>(this);

    zoomViewContainer = new ui::View;
    zoomViewContainer->setVisible(false);
    addSubview(zoomViewContainer);
    zoomViewContainer->setFrame(QRectF(0, 0, loupeSize, loupeSize));
    zoomViewContainer->setCornerRadius(loupeSize / 2);
    // A thin black shadow round the disc; the container does not clip, so it shows.
    zoomViewContainer->setShadowColor(Qt::black);
    zoomViewContainer->setShadowOffset(QPointF(0, 0));
    zoomViewContainer->setShadowOpacity(1);
    zoomViewContainer->setShadowRadius(1.0);
    zoomViewContainer->setClipsToBounds(false);

    zoomView = new LayerHostView;
    zoomViewContainer->addSubview(zoomView);
    zoomView->setFrame(QRectF(0, 0, loupeSize, loupeSize));
    zoomView->setClipsToBounds(true);
    zoomView->setCornerRadius(loupeSize / 2);

    zoomRenderer = std::make_unique<Renderer>(zoomView);
    zoomRenderer->isZoomActive.setIfChanged(true);
}

bool RenderingController::showsFrame() const {
    return alpha() > 0 && renderer && renderer->metalLayer() && renderer->metalLayer()->presentedCount() > 0;
}

QPointF RenderingController::loupeCenter(std::int64_t cropSetting, QSizeF bounds) {
    struct Row {
        double a, b, f;
    };
    // Portrait aspects (width a, height b) and where the crop area lies:
    // flush with the bottom (f = 1) or centred (f = 0.5). An unknown crop has
    // no aspect; it is placed as 4:3 so the centre stays finite.
    static constexpr Row rows[] = {{3, 4, 1}, {3, 4, 1}, {9, 16, 1}, {2, 3, 1}, {1, 1, 0.5}, {3, 4, 1}};
    const std::size_t index = cropSetting >= 0 && cropSetting <= 4 ? std::size_t(cropSetting) : 5;
    const Row& row = rows[index];
    const double bw = bounds.width(), bh = bounds.height();
    const double s = std::min(bw / row.a, bh / row.b);
    const double ch = row.b * s;
    return QPointF(bw / 2, row.f * (bh - ch) + ch / 2);
}

void RenderingController::layoutSubviews() {
    LayerHostView::layoutSubviews();
    if (renderer) renderer->updateLayerFrame(hostFrame());
    const auto settings = settings_.lock();
    const std::int64_t crop = settings ? settings->integerValue("crop", 1) : 1;
    if (zoomViewContainer) zoomViewContainer->setCenter(loupeCenter(crop, bounds().size()));
    if (zoomRenderer && zoomView) {
        const QRectF f = zoomView->frame();
        zoomRenderer->updateLayerFrame(Rect{f.x(), f.y(), f.width(), f.height()});
    }
}
