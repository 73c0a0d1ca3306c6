#pragma once
// A view that hosts drawable layers: it paints each layer's presented frame
// at the layer's frame, over its own background and under its subviews. A
// present on any thread asks for a repaint on the interface thread (one
// request at a time, however fast frames come). The frames as last drawn
// whole are kept: a repaint of part of the view (a marker moving over it)
// copies their pixels instead of scaling the frames again.

#include "imaging/RendererHostView.h"
#include "platform/ui/View.h"

#include <atomic>
#include <cstdint>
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
    struct ShownFrame {
        const gpu::DrawableLayer* layer;
        std::shared_ptr<const gpu::PresentedFrame> frame;
        gpu::Rect rect;
    };
    std::vector<ShownFrame> shownFrames() const;
    static void drawFrames(QPainter& painter, const std::vector<ShownFrame>& frames);
    bool keptFramesAreCurrent(const std::vector<ShownFrame>& frames, QSize pixels, double scale) const;

    std::vector<std::shared_ptr<gpu::DrawableLayer>> sublayers_;
    // The frames drawn whole at the device's scale, and which they were (by
    // number, not held: a kept image never keeps a drawable from its layer).
    struct KeptFrame {
        const gpu::DrawableLayer* layer;
        std::uint64_t number;
        gpu::Rect rect;
        bool operator==(const KeptFrame&) const = default;
    };
    QImage kept_;
    std::vector<KeptFrame> keptFrames_;
    // Shared with the presentation handlers and the repaints they queue.
    struct RepaintRequest {
        std::atomic<bool> posted{false};
        bool viewAlive = true; // touched on the interface thread only
    };
    std::shared_ptr<RepaintRequest> repaint_ = std::make_shared<RepaintRequest>();
    double contentScaleFactor_ = 1;
};
