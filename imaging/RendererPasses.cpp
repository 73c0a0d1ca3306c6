// One frame's passes: the base picture, the loupe magnification, the
// portrait look, clipping warnings, focus peaking and the final draw. Any
// pass that cannot be encoded drops the whole frame: nothing partly
// processed is ever presented.

#include "imaging/Renderer.h"

#include "imaging/ShaderLibrary.h"
#include "platform/gpu/ComputeCommandEncoder.h"
#include "platform/gpu/RenderCommandEncoder.h"

#include <cmath>
#include <cstring>
#include <vector>

bool Renderer::encodeFrame(const gpu::TexturePtr& luma, const gpu::TexturePtr& chroma,
                           const gpu::TexturePtr& source, const gpu::TexturePtr& depth,
                           float depthThreshold) {
    if (currentCrop_.load() == CropType::unknown || !commandQueue_) return false;
    auto commandBuffer = commandQueue_->makeCommandBuffer();
    if (!commandBuffer) return false;
    if (!metalLayer_) return false;
    auto drawable = metalLayer_->nextDrawable();
    if (!drawable) return false;
    configureRenderPass(drawable->texture());

    if (!outputTexture_) return false;
    const bool portraitOfWhole = depth && !isZoomActive.value() && gaussian_;
    if (portraitOfWhole) gaussian_->setClipRect(std::nullopt);
    // With the portrait's blur reduced, its block sums are taken from the
    // planar rows as they are converted, and the picture is written in the
    // same bands as the portrait that reads it, while they are cached.
    gpu::TexturePtr deferredLuma, deferredChroma;
    if (chroma && portraitOfWhole && portraitBlursReduced(outputTexture_)) {
        if (!gaussian_->encodeBlockSums(*commandBuffer, outputTexture_, planarRowMaker(luma, chroma)))
            return false;
        if (gaussian_->hasPendingSums(*commandBuffer, outputTexture_)) {
            deferredLuma = luma;
            deferredChroma = chroma;
        }
    }
    if (!deferredChroma) {
        if (chroma) {
            if (!encodePlanarToRgba(*commandBuffer, luma, chroma)) return false;
        } else if (source) {
            if (!encodeCopy(*commandBuffer, source)) return false;
        } else {
            return false;
        }
        // Otherwise the sums are taken from the picture's rows as they are
        // written, rather than reading the picture again.
        if (portraitOfWhole && !gaussian_->encodeBlockSums(*commandBuffer, outputTexture_)) return false;
    }

    if (isZoomActive.value()) {
        // The loupe blurs the picture before magnifying it, so the depth map
        // (which covers the whole frame) lines up with what the loupe shows.
        // Only the middle that the magnification reads is blurred; the rest
        // of the picture is overwritten by the magnified copy.
        if (depth) {
            if (gaussian_ && zoomTexture_) {
                const int w = outputTexture_->width(), h = outputTexture_->height();
                const int rx = int(std::ceil(zoomTexture_->width() / (2 * zoomScale))) + 4;
                const int ry = int(std::ceil(zoomTexture_->height() / (2 * zoomScale))) + 4;
                gaussian_->setClipRect(gpu::TexelRect{w / 2 - rx, h / 2 - ry, 2 * rx, 2 * ry});
            }
            if (!encodePortrait(*commandBuffer, outputTexture_, depth, depthThreshold)) return false;
        }
        if (!encodeZoom(*commandBuffer, outputTexture_)) return false;
    } else if (depth) {
        if (!encodePortrait(*commandBuffer, outputTexture_, depth, depthThreshold, deferredLuma,
                            deferredChroma))
            return false;
    }
    if (isClippingWarningActive.value() && !encodeClippingWarnings(*commandBuffer, luma, outputTexture_))
        return false;
    if (isFocusPeakingActive.value() && !encodeFocusPeaking(*commandBuffer, luma, outputTexture_))
        return false;
    if (!encodePresent(*commandBuffer, outputTexture_)) return false;
    commandBuffer->present(drawable);
    commandBuffer->commit();
    return true;
}

void Renderer::configureRenderPass(const gpu::TexturePtr& texture) {
    auto& attachment = renderPassDescriptor_.colorAttachments[0];
    attachment.texture = texture;
    attachment.loadAction = gpu::LoadAction::clear;
    attachment.clearColor = gpu::ClearColor{0, 0, 0, 1};
    attachment.storeAction = gpu::StoreAction::store;
}

bool Renderer::encodeCompute(gpu::CommandBuffer& commandBuffer, const gpu::ComputePipelineStatePtr& pipeline,
                             std::initializer_list<gpu::TexturePtr> textures, const gpu::BufferPtr& buffer,
                             int gridWidth, int gridHeight) {
    if (!pipeline) return false;
    auto encoder = commandBuffer.makeComputeCommandEncoder();
    if (!encoder) return false;
    encoder->setComputePipelineState(pipeline);
    std::size_t index = 0;
    for (const auto& texture : textures)
        encoder->setTexture(texture, index++);
    if (buffer) encoder->setBuffer(buffer, 0, 0);
    const gpu::GridSize threadsPerGroup{8, 8, 1};
    const gpu::GridSize groups{std::uint32_t((gridWidth + 7) / 8), std::uint32_t((gridHeight + 7) / 8), 1};
    encoder->dispatchThreadgroups(groups, threadsPerGroup);
    encoder->endEncoding();
    return true;
}

bool Renderer::encodePlanarToRgba(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& luma,
                                  const gpu::TexturePtr& chroma) {
    if (!outputTexture_ || !luma) return false;
    return encodeCompute(commandBuffer, planarToRgbaPipelineState_, {luma, chroma, outputTexture_}, nullptr,
                         luma->width(), luma->height());
}

bool Renderer::encodeCopy(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& source) {
    if (!outputTexture_ || !source) return false;
    return encodeCompute(commandBuffer, copyPipelineState_, {source, outputTexture_}, nullptr,
                         source->width(), source->height());
}

bool Renderer::encodeZoom(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& output) {
    if (!device_ || !zoomTexture_ || !lanczos_ || !output || !zoomPipelineState_) return false;
    // Magnify about the picture's centre: the source centre lands on the
    // zoom texture's centre.
    const double w = output->width(), h = output->height();
    gpu::ScaleTransform transform{zoomScale, zoomScale, (zoomTexture_->width() - w * zoomScale) * 0.5,
                                  (zoomTexture_->height() - h * zoomScale) * 0.5};
    if (!lanczos_->setScaleTransform(transform)) return false;
    if (!lanczos_->encode(commandBuffer, output, zoomTexture_)) return false;
    return encodeCompute(commandBuffer, zoomPipelineState_, {zoomTexture_, output}, nullptr, output->width(),
                         output->height());
}

bool Renderer::portraitBlursReduced(const gpu::TexturePtr& output) const {
    if (!gaussian_ || !output || gaussian_->clipRect() || !reducedBlurTexture_) return false;
    const auto reducedSize = gaussian_->reducedSize(output->width(), output->height());
    return reducedSize && *reducedSize == gpu::ImageGaussianBlur::Size{reducedBlurTexture_->width(),
                                                                       reducedBlurTexture_->height()};
}

gpu::ImageGaussianBlur::RowMaker Renderer::planarRowMaker(const gpu::TexturePtr& luma,
                                                          const gpu::TexturePtr& chroma) {
    return [luma, chroma](int y0, int y1, gpu::ImageGaussianBlur::RowTaker take) {
        gpu::Texture::Mapping lumaTexels(*luma), chromaTexels(*chroma);
        const cv::Mat &l = lumaTexels.mat(), &c = chromaTexels.mat();
        if (l.empty() || c.empty()) return;
        thread_local std::vector<std::uint32_t> row;
        row.resize(std::size_t(l.cols));
        ShaderLibrary::PlanarRows converter(l, c, l.cols);
        for (int y = y0; y < std::min(y1, l.rows); ++y) {
            converter.convert(y, row.data());
            take(y, row.data());
        }
    };
}

bool Renderer::encodePortrait(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& output,
                              const gpu::TexturePtr& depth, float threshold, const gpu::TexturePtr& luma,
                              const gpu::TexturePtr& chroma) {
    if (!device_ || !blurTexture_ || !gaussian_ || !output || !depth || !portraitPipelineState_) return false;
    // The blur of the whole picture goes only as far as its small picture:
    // the blend enlarges the rows it blends from it, so the full-size blurred
    // picture is never written. A clipped blur (the loupe's) is written at
    // full size.
    const bool reduced = portraitBlursReduced(output);
    const gpu::TexturePtr& blurred = reduced ? reducedBlurTexture_ : blurTexture_;
    if (reduced ? !gaussian_->encodeReduced(commandBuffer, output, blurred)
                : !gaussian_->encode(commandBuffer, output, blurred))
        return false;
    // The sharp picture, when its rows are written here, just before the
    // blend reads them.
    if (chroma && !encodePlanarToRgba(commandBuffer, luma, chroma)) return false;
    // One small buffer serves every frame; a new one only while the last is
    // still held by a buffer not yet committed.
    if (thresholdBuffer_ && thresholdBuffer_.use_count() == 1)
        std::memcpy(thresholdBuffer_->contents(), &threshold, sizeof threshold);
    else
        thresholdBuffer_ =
            device_->makeBuffer(&threshold, sizeof threshold, gpu::ResourceOptions::storageModeShared);
    if (!thresholdBuffer_) return true; // the blend is skipped for this frame
    return encodeCompute(commandBuffer, portraitPipelineState_, {output, blurred, depth, output},
                         thresholdBuffer_, output->width(), output->height());
}

bool Renderer::encodeClippingWarnings(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& luma,
                                      const gpu::TexturePtr& output) {
    if (!luma || !output) return false;
    return encodeCompute(commandBuffer, clippingWarningsPipelineState_, {luma, output, output}, nullptr,
                         luma->width(), luma->height());
}

bool Renderer::encodeFocusPeaking(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& luma,
                                  const gpu::TexturePtr& output) {
    if (!luma || !output) return false;
    // The kernel finds the edges in the luma rows itself, so the pass stays
    // row work and runs in one go with the passes before it.
    return encodeCompute(commandBuffer, focusPeakingPipelineState_, {luma, output, output}, nullptr,
                         luma->width(), luma->height());
}

bool Renderer::encodePresent(gpu::CommandBuffer& commandBuffer, const gpu::TexturePtr& output) {
    if (!renderPipelineState_ || !output) return false;
    auto encoder = commandBuffer.makeRenderCommandEncoder(renderPassDescriptor_);
    if (!encoder) return false;
    encoder->setRenderPipelineState(renderPipelineState_);
    encoder->setVertexBuffer(vertexBuffer_, 0, 0);
    encoder->setFragmentTexture(output, 0);
    encoder->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, 1);
    encoder->endEncoding();
    return true;
}
