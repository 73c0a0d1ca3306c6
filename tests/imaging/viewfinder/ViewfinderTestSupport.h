#pragma once
// Small generated frames for the viewfinder tests, a host view without the
// interface toolkit, and where pictures for people to look at go.

#include "core/RenderData.h"
#include "imaging/Renderer.h"
#include "imaging/RendererHostView.h"
#include "platform/media/DepthData.h"
#include "platform/media/SampleBuffer.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

/// Records what a renderer does to its host.
class FakeHost : public RendererHostView {
public:
    explicit FakeHost(Rect frame = Rect{0, 0, 393, 524}, double scale = 3) : frame_(frame), scale_(scale) {}
    Rect hostFrame() const override { return frame_; }
    void addSublayer(std::shared_ptr<gpu::DrawableLayer> layer) override {
        layers.push_back(std::move(layer));
    }
    void setContentScaleFactor(double s) override { contentScale = s; }
    double screenScale() const override { return scale_; }
    double screenNativeScale() const override { return scale_; }

    void setFrame(Rect frame) { frame_ = frame; }

    std::vector<std::shared_ptr<gpu::DrawableLayer>> layers;
    double contentScale = 0;

private:
    Rect frame_;
    double scale_;
};

/// A padded full-range 4:2:0 frame whose luma and chroma come from the
/// given functions of the pixel position (chroma at half resolution).
media::SampleBufferPtr makeFrame(int width, int height, const std::function<std::uint8_t(int x, int y)>& luma,
                                 const std::function<cv::Vec2b(int cx, int cy)>& chroma = {},
                                 double seconds = 0);
/// A grey frame of one luma level.
media::SampleBufferPtr flatFrame(int width, int height, std::uint8_t level = 128, double seconds = 0);
/// A padded half-float depth map from a function of the normalised position.
media::DepthDataPtr makeDepth(int width, int height, const std::function<float(double u, double v)>& metres,
                              media::PixelFormat format = media::PixelFormat::depthFloat16);

RenderData frameData(media::SampleBufferPtr sample, CropType crop = CropType::crop_4x3, bool front = false,
                     media::DepthDataPtr depth = nullptr, float threshold = 0);

/// The presented frame of the renderer's layer as a BGRA matrix (a copy),
/// empty when nothing was presented.
cv::Mat presented(const Renderer& renderer);

/// $VANTORELLE_TEST_ARTIFACTS when set, else a temporary folder.
std::filesystem::path artifactsDirectory();
