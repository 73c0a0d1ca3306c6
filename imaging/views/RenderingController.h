#pragma once
// The viewfinder view: hosts the main renderer's layer (fitted to the crop)
// and the circular zoom loupe with a renderer of its own. The interface
// controller owns it, shows and hides the loupe (setting
// iszoomViewContainerVisible after each change) and switches the main
// renderer's clipping and peaking flags; the root view controller hands
// every frame to `renderer`, and to `zoomRenderer` while the loupe shows.

#include "core/Settings.h"
#include "imaging/Renderer.h"
#include "imaging/views/LayerHostView.h"

#include <atomic>
#include <memory>

class RenderingController : public LayerHostView {
public:
    static constexpr double loupeSize = 200;

    explicit RenderingController(QWidget* parent = nullptr);
    ~RenderingController() override;

    /// Builds the renderers and the loupe (once, from the constructor).
    void setupView();
    void layoutSubviews() override;

    /// Where the setting "crop" is read when the loupe is placed; without a
    /// store the loupe sits as for 4:3.
    void setSettings(std::weak_ptr<Settings> settings) { settings_ = std::move(settings); }

    /// The loupe's centre in this view for a crop setting value (any
    /// integer) and these bounds.
    static QPointF loupeCenter(std::int64_t cropSetting, QSizeF bounds);

    /// A camera frame is on show: the main renderer has presented one and the
    /// view is not faded out (it waits at alpha 0 until the session has run
    /// for its show delay). Main queue.
    bool showsFrame() const;

    ui::View* zoomViewContainer = nullptr;
    /// Written on the main queue, read on the video queue for every frame.
    std::atomic<bool> iszoomViewContainerVisible{false};
    LayerHostView* zoomView = nullptr;
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<Renderer> zoomRenderer;

private:
    std::weak_ptr<Settings> settings_;
};
