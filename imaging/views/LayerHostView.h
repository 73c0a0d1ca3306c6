#pragma once
// A view that hosts drawable layers: it paints each layer's presented frame
// at the layer's frame, over its own background and under its subviews. A
// present on any thread asks for a repaint on the interface thread (one
// request at a time, however fast frames come).

#include "imaging/RendererHostView.h"
#include "platform/ui/View.h"

#include <atomic>
#include <memory>
#include <vector>

class LayerHostView : public ui::View, public RendererHostView {
public:
    explicit LayerHostView(QWidget* parent = nullptr);
    ~LayerHostView() override;

    // RendererHostView
    Rect hostFrame() const override;
    void addSublayer(std::shared_ptr<gpu::DrawableLayer> layer) override;
    void setContentScaleFactor(double scale) override { contentScaleFactor_ = scale; }
    double screenScale() const override;
    double screenNativeScale() const override;

    double contentScaleFactor() const { return contentScaleFactor_; }
    const std::vector<std::shared_ptr<gpu::DrawableLayer>>& sublayers() const { return sublayers_; }

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    std::vector<std::shared_ptr<gpu::DrawableLayer>> sublayers_;
    // Shared with the presentation handlers and the repaints they queue.
    struct RepaintRequest {
        std::atomic<bool> posted{false};
        bool viewAlive = true; // touched on the interface thread only
    };
    std::shared_ptr<RepaintRequest> repaint_ = std::make_shared<RepaintRequest>();
    double contentScaleFactor_ = 1;
};
