#pragma once
// The camera screen's viewfinder host as the program lays it out on a
// 393 x 524 point view at three pixels a point, for the benchmarks that
// draw the viewfinder as the program does.

#include "imaging/RendererHostView.h"

#include <memory>

class CameraScreenHost : public RendererHostView {
public:
    Rect hostFrame() const override { return {0, 0, 393, 524}; }
    void addSublayer(std::shared_ptr<gpu::DrawableLayer>) override {}
    void setContentScaleFactor(double) override {}
    double screenScale() const override { return 3; }
    double screenNativeScale() const override { return 3; }
};
