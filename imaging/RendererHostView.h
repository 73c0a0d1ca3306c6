#pragma once
// What a renderer needs of the view that hosts its drawable layer, so that
// the renderer itself stays free of the interface toolkit: the view's frame,
// a place for the layer, and the screen's scale.

#include "controls/options/Geometry.h"
#include "platform/gpu/DrawableLayer.h"

#include <memory>

class RendererHostView {
public:
    virtual ~RendererHostView() = default;

    /// The view's frame in its superview, in points (main queue).
    virtual Rect hostFrame() const = 0;
    /// Adds the layer on top of the view's content; the view paints its
    /// presented frames at the layer's frame (main queue).
    virtual void addSublayer(std::shared_ptr<gpu::DrawableLayer> layer) = 0;
    virtual void setContentScaleFactor(double scale) = 0;
    /// Pixels per point of the main screen.
    virtual double screenScale() const = 0;
    virtual double screenNativeScale() const = 0;
};
