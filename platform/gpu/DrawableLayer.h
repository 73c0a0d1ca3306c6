#pragma once
// The drawable surface of a view (the stand-in for the platform's GPU
// layer). A renderer asks for the next drawable, draws into its texture and
// presents it; the view that hosts the layer reads the presented frame to
// paint it. Drawables come from a small pool (three by default) sized to
// drawableSize: nextDrawable() gives null while every one is in use, while
// the size is empty or there is no device, so callers must cope, as on the
// platform. The hand-over is thread-safe: a frame being painted is never
// reused for drawing until the painter lets go of it.

#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/Types.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace gpu {

class DrawableLayer;

namespace internal {
struct LayerShared;
struct DrawableSlot;
} // namespace internal

class Drawable {
public:
    ~Drawable();
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;

    /// BGRA8, drawableSize at the time it was handed out.
    const TexturePtr& texture() const;
    std::uint64_t drawableID() const { return id_; }
    /// Makes this the layer's shown frame (once; later calls do nothing).
    void present();
    bool isPresented() const { return presented_; }

private:
    friend class DrawableLayer;
    Drawable(std::shared_ptr<internal::LayerShared> layer, std::shared_ptr<internal::DrawableSlot> slot,
             std::uint64_t id);
    std::shared_ptr<internal::LayerShared> layer_;
    std::shared_ptr<internal::DrawableSlot> slot_;
    std::uint64_t id_;
    bool presented_ = false;
};

using DrawablePtr = std::shared_ptr<Drawable>;

/// The last presented frame, held for reading; while it lives its pixels
/// stay as they are.
class PresentedFrame {
public:
    ~PresentedFrame();
    PresentedFrame(const PresentedFrame&) = delete;
    PresentedFrame& operator=(const PresentedFrame&) = delete;

    /// BGRA8 pixels (no copy).
    const cv::Mat& pixels() const { return pixels_; }
    int width() const { return pixels_.cols; }
    int height() const { return pixels_.rows; }
    /// 1 for the first frame the layer presented, then counting up.
    std::uint64_t frameNumber() const { return frameNumber_; }

private:
    friend class DrawableLayer;
    PresentedFrame(std::shared_ptr<internal::LayerShared> layer, std::shared_ptr<internal::DrawableSlot> slot,
                   std::uint64_t frameNumber);
    std::shared_ptr<internal::LayerShared> layer_;
    std::shared_ptr<internal::DrawableSlot> slot_;
    std::unique_ptr<Texture::Mapping> mapping_;
    cv::Mat pixels_;
    std::uint64_t frameNumber_;
};

class DrawableLayer {
public:
    DrawableLayer();
    ~DrawableLayer();
    DrawableLayer(const DrawableLayer&) = delete;
    DrawableLayer& operator=(const DrawableLayer&) = delete;

    DevicePtr device() const;
    void setDevice(DevicePtr device);
    PixelFormat pixelFormat() const;
    /// Only BGRA8 is offered; false (and no change) for any other format.
    bool setPixelFormat(PixelFormat format);

    bool isOpaque() const;
    void setOpaque(bool opaque);
    bool framebufferOnly() const;
    void setFramebufferOnly(bool framebufferOnly);
    bool drawsAsynchronously() const;
    void setDrawsAsynchronously(bool value);

    /// In the host view's coordinates (points).
    Rect frame() const;
    void setFrame(Rect frame);
    /// In pixels; drawables of another size are dropped as they come free.
    Size drawableSize() const;
    void setDrawableSize(Size size);
    std::size_t maximumDrawableCount() const;
    /// 2 or 3; other values are refused (false).
    bool setMaximumDrawableCount(std::size_t count);

    /// A free drawable, or null (see above).
    DrawablePtr nextDrawable();

    /// The frame on show, or null before the first present.
    std::shared_ptr<const PresentedFrame> presentedFrame() const;
    std::uint64_t presentedCount() const;
    /// Called on the presenting thread after each present; the host view
    /// hops to its own thread. Replacing or clearing it waits for a call in
    /// progress.
    void setPresentationHandler(std::function<void()> handler);

private:
    std::shared_ptr<internal::LayerShared> shared_;
};

using DrawableLayerPtr = std::shared_ptr<DrawableLayer>;

} // namespace gpu
