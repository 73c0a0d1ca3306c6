// Layer and quad geometry: the layer takes the crop's aspect inside its host
// view; the quad samples the crop's part of the landscape camera texture,
// turned a quarter turn clockwise for the portrait screen and mirrored
// across for the front camera.

#include "imaging/Renderer.h"

#include <algorithm>

Rect Renderer::frameForCrop(const Rect& frame) const {
    return frameForCrop(frame, currentCrop_.load());
}

// Uses only the frame's size, not its origin. For a 390 by 844 frame, 1:1 gives a 390 square at y
// 227; an aspect of 3 by 4 gives s = min(130, 211) = 130, so 390 by 520 at y 324.
Rect Renderer::frameForCrop(const Rect& frame, CropType crop) {
    const double W = frame.width, H = frame.height;
    if (crop == CropType::crop_1x1) {
        const double s = std::min(W, H);
        return Rect{(W - s) / 2, (H - s) / 2, s, s};
    }
    // W < H asks for the aspect in the frame's own orientation.
    const Rect aspect = cropAspectSize(crop, W < H);
    const double a = aspect.width, b = aspect.height;
    if (a <= 0 || b <= 0) return Rect{0, 0, W, H}; // unknown crop: no aspect to fit
    const double s = std::min(W / a, H / b);
    const double cw = a * s, ch = b * s;
    return Rect{(W - cw) / 2, H - ch, cw, ch};
}

// An unknown crop leaves the layer as it was. The frame is set in points, the drawable size in
// pixels, so at scale 3 a 390 by 520 frame draws into 1170 by 1560.
void Renderer::updateLayerFrame(const Rect& frame) {
    if (currentCrop_.load() == CropType::unknown) return;
    if (!metalLayer_) return;
    const Rect r = frameForCrop(frame);
    metalLayer_->setFrame(r);
    const double scale = parentView_ ? parentView_->screenNativeScale() : 1.0;
    metalLayer_->setDrawableSize(gpu::Size{r.width * scale, r.height * scale});
}

void Renderer::updateLayerFrameForParent() {
    if (parentView_) updateLayerFrame(parentView_->hostFrame());
}

// Without a device or view metalLayer_ stays null, and encodeFrame then drops each frame.
void Renderer::setupMetalLayer(RendererHostView* view) {
    if (!device_ || !view) return;
    auto layer = std::make_shared<gpu::DrawableLayer>();
    layer->setDevice(device_);
    layer->setOpaque(true);
    layer->setFramebufferOnly(false);
    layer->setPixelFormat(gpu::PixelFormat::bgra8Unorm);
    layer->setFrame(view->hostFrame());
    layer->setDrawsAsynchronously(true);
    // Kept before the move below, which empties the local pointer.
    metalLayer_ = layer;
    view->addSublayer(std::move(layer));
    view->setContentScaleFactor(view->screenNativeScale());
}

// Vertices run bottom left, bottom right, top left, top right, the order encodePresent's triangle
// strip needs. With W 1920, H 1080 and an aspect of 4 by 3, s is 360 and the crop 1440 by 1080, so
// mu is 0.125 and mv 0: u spans 0.125 to 0.875 and v the full height.
std::vector<float> Renderer::vertexData(CropType crop, bool isFrontCamera, double W, double H) {
    if (crop == CropType::unknown || W <= 0 || H <= 0) return {};
    const Rect aspect = cropAspectSize(crop, W < H);
    const double a = aspect.width, b = aspect.height;
    const double s = std::min(W / a, H / b);
    const double cw = a * s, ch = b * s;
    const float mu = float(((W - cw) / 2) / W);
    const float mv = float(((H - ch) / 2) / H);
    // Screen x follows v and screen y follows u, which makes the quarter turn; swapping the two v
    // ends therefore mirrors the picture left to right.
    const float near = isFrontCamera ? mv : 1 - mv;
    const float far = isFrontCamera ? 1 - mv : mv;
    return {
        -1, -1, 1 - mu, near, //
        1,  -1, 1 - mu, far,  //
        -1, 1,  mu,     near, //
        1,  1,  mu,     far,
    };
}

// renderFrame stores the new crop before calling this, because the crop is read from currentCrop_.
// While cubeVertexData_ is empty, renderFrame calls again on its next drawn frame.
void Renderer::makeVertexData(bool isFrontCamera, double width, double height) {
    const CropType crop = currentCrop_.load();
    if (crop == CropType::unknown) return;
    cubeVertexData_ = vertexData(crop, isFrontCamera, width, height);
    if (device_ && !cubeVertexData_.empty())
        vertexBuffer_ = device_->makeBuffer(cubeVertexData_.data(), cubeVertexData_.size() * sizeof(float),
                                            gpu::ResourceOptions::cpuCacheModeWriteCombined);
}
