#pragma once
// Draws the live camera picture into a drawable layer of its host view:
// planar Y'CbCr to RGBA, then (by the renderer's switches and the frame) the
// loupe magnification, the portrait look from depth, clipping warnings and
// focus peaking, and finally the picture as a quad turned upright, cut to
// the crop and mirrored for the front camera.
//
// Pacing. A timer on the renderer's own serial queue marks it ready every
// 33 ms; renderFrame (video queue) takes the mark in one atomic exchange
// and draws only when it was set, so at most one frame is drawn per tick
// and the rest are dropped before any work. A frame that fails later still
// uses up its tick.
//
// Threads. renderFrame and everything it calls run on the video queue; the
// switches are guarded values written on the main queue; the crop and camera
// side the quad was built for are read by the main queue when it refits the
// layer, so they are atomics; geometry operations that touch the host view
// run on the main queue.
//
// The source is split by topic: Renderer.cpp (construction, pacing,
// textures), RendererPasses.cpp (the frame's passes), RendererGeometry.cpp
// (layer and quad geometry).

#include "controls/options/CropType.h"
#include "controls/options/Geometry.h"
#include "core/RenderData.h"
#include "core/SyncType.h"
#include "imaging/RendererHostView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/gpu/Buffer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/DrawableLayer.h"
#include "platform/gpu/ImageGaussianBlur.h"
#include "platform/gpu/ImageLanczosScale.h"
#include "platform/gpu/RenderPassDescriptor.h"

#include <atomic>
#include <memory>
#include <vector>

class TextureCache;

class Renderer {
public:
    using RenderData = ::RenderData;

    /// The renderer's frame timer queue label.
    static constexpr const char* timerQueueLabel = "com.merrowfield.vantorelle.renderertimerqueue";
    static constexpr dispatch::Duration frameInterval = std::chrono::milliseconds(33);
    /// The fixed filter parameters of the passes.
    static constexpr float portraitBlurSigma = 10.0f;
    static constexpr double zoomScale = 10.0;

    /// Draws into a new layer added to `parentView`, which owns the renderer
    /// and must outlive it. Without a GPU device, command queue or shader
    /// library the renderer exists but never draws. A renderer is destroyed
    /// on the main queue, when no frame can reach it any more.
    explicit Renderer(RendererHostView* parentView);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Switches (written by others through setIfChanged, read once per frame).
    SyncType<bool> isClippingWarningActive{false};
    SyncType<bool> isFocusPeakingActive{false};
    SyncType<bool> isZoomActive{false};

    // Per frame (video queue) ---------------------------------------------------
    /// Draws the frame, or nothing (see Pacing above).
    void renderFrame(const RenderData& data);
    /// The timer's handler: one frame may be drawn.
    void frameTimerFired();
    /// (Re)makes the three working textures at the luma plane's size.
    void makeTextures(double width, double height);
    /// Encodes, presents and commits one frame; false when it was dropped.
    bool encodeFrame(const gpu::TexturePtr& luma, const gpu::TexturePtr& chroma,
                     const gpu::TexturePtr& source, const gpu::TexturePtr& depth, float depthThreshold);

    void configureRenderPass(const gpu::TexturePtr& texture);
    bool encodePlanarToRgba(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& luma,
                            const gpu::TexturePtr& chroma);
    bool encodeCopy(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& source);
    bool encodeZoom(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& output);
    /// The portrait of `output` with its depth; with `luma` and `chroma`,
    /// the picture is first converted from them in the same bands as the
    /// blend (its blur's block sums were taken from the same rows before).
    bool encodePortrait(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& output,
                        const gpu::TexturePtr& depth, float threshold, const gpu::TexturePtr& luma = nullptr,
                        const gpu::TexturePtr& chroma = nullptr);
    /// Whether the portrait's blur of the whole of `output` stops at its small picture.
    bool portraitBlursReduced(const gpu::TexturePtr& output) const;
    /// Rows of the picture "planarToRgba" makes of the planes, for the blur's block sums.
    static gpu::ImageGaussianBlur::RowMaker planarRowMaker(const gpu::TexturePtr& luma,
                                                           const gpu::TexturePtr& chroma);
    bool encodeClippingWarnings(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& luma,
                                const gpu::TexturePtr& output);
    bool encodeFocusPeaking(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& luma,
                            const gpu::TexturePtr& output);
    bool encodePresent(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& output);

    // Geometry ------------------------------------------------------------------
    /// The crop area inside `frame`, in the frame's own coordinates: 1:1
    /// centred both ways, the others centred across and flush with the bottom.
    Rect frameForCrop(const Rect& frame) const;
    static Rect frameForCrop(const Rect& frame, CropType crop);
    /// Fits the layer into `frame` for the current crop, drawable size in
    /// native pixels (main queue).
    void updateLayerFrame(const Rect& frame);
    void updateLayerFrameForParent();
    void setupMetalLayer(RendererHostView* view);
    /// Rebuilds the quad for the current crop, the camera side and the luma
    /// texture's size (video queue).
    void makeVertexData(bool isFrontCamera, double width, double height);
    /// The quad's 16 floats: for each vertex x, y, u, v.
    static std::vector<float> vertexData(CropType crop, bool isFrontCamera, double width, double height);

    // State, for the view and for tests -------------------------------------------
    const gpu::DevicePtr& device() const { return device_; }
    const std::shared_ptr<gpu::DrawableLayer>& metalLayer() const { return metalLayer_; }
    CropType currentCrop() const { return currentCrop_.load(); }
    bool isFrontCamera() const { return isFrontCamera_.load(); }
    bool isReadyForData() const { return isReadyForData_->load(); }
    /// Video queue only.
    const std::vector<float>& cubeVertexData() const { return cubeVertexData_; }
    const gpu::TexturePtr& outputTexture() const { return outputTexture_; }
    const gpu::TexturePtr& blurTexture() const { return blurTexture_; }
    const gpu::TexturePtr& zoomTexture() const { return zoomTexture_; }
    bool hasPipelines() const { return renderPipelineState_ != nullptr; }
    const dispatch::QueuePtr& timerQueue() const { return timerQueue_; }
    const dispatch::TimerSourcePtr& timer() const { return timer_; }

private:
    void startFrameTimer();
    gpu::ComputePipelineStatePtr makeComputePipeline(const gpu::LibraryPtr& library, const char* name);
    void makeRenderPipeline(const gpu::LibraryPtr& library);
    bool encodeCompute(gpu::CommandBuffer& commandBuffer, const gpu::ComputePipelineStatePtr& pipeline,
                       std::initializer_list<gpu::TexturePtr> textures, const gpu::BufferPtr& buffer,
                       int gridWidth, int gridHeight);

    gpu::DevicePtr device_;
    // The cache of device_, none without a device: a renderer without one
    // touches no shared state.
    const TextureCache* textureCache_ = nullptr;
    gpu::CommandQueuePtr commandQueue_;
    gpu::BufferPtr vertexBuffer_;
    gpu::ComputePipelineStatePtr planarToRgbaPipelineState_;
    gpu::ComputePipelineStatePtr copyPipelineState_;
    gpu::ComputePipelineStatePtr clippingWarningsPipelineState_;
    gpu::ComputePipelineStatePtr focusPeakingPipelineState_;
    gpu::ComputePipelineStatePtr portraitPipelineState_;
    gpu::ComputePipelineStatePtr zoomPipelineState_;
    gpu::RenderPipelineStatePtr renderPipelineState_;
    gpu::RenderPassDescriptor renderPassDescriptor_;
    gpu::TexturePtr outputTexture_;
    gpu::TexturePtr blurTexture_;        ///< the loupe's clipped blur
    gpu::TexturePtr reducedBlurTexture_; ///< the small picture of the whole picture's blur
    gpu::TexturePtr zoomTexture_;
    gpu::BufferPtr thresholdBuffer_; ///< the portrait's focus depth
    // The filters are made with the device and keep their scratch between frames.
    std::unique_ptr<gpu::ImageLanczosScale> lanczos_;
    std::unique_ptr<gpu::ImageGaussianBlur> gaussian_;

    RendererHostView* parentView_;
    std::shared_ptr<gpu::DrawableLayer> metalLayer_;
    std::atomic<CropType> currentCrop_{CropType::crop_4x3};
    std::atomic<bool> isFrontCamera_{false};
    dispatch::TimerSourcePtr timer_;
    dispatch::QueuePtr timerQueue_;
    // Shared with the timer's handler, which may outlive a renderer being destroyed.
    std::shared_ptr<std::atomic<bool>> isReadyForData_ = std::make_shared<std::atomic<bool>>(true);
    std::vector<float> cubeVertexData_;
    // Lets main-queue work queued by a frame find out the renderer is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
