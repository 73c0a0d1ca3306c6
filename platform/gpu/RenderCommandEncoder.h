#pragma once
// Records the draws of one render pass. The pass runs as one piece of work:
// the load action on the target, then the draws in order. Triangles are
// filled by pixel centres (a pixel on an edge shared by two triangles is
// drawn once); positions are in normalised device coordinates with y up;
// varyings are interpolated linearly across the target.

#include "platform/gpu/Buffer.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/RenderPassDescriptor.h"

#include <array>
#include <memory>
#include <vector>

namespace gpu {

class CommandBuffer;

class RenderCommandEncoder {
public:
    RenderCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer, RenderPassDescriptor descriptor)
        : commandBuffer_(std::move(commandBuffer)), descriptor_(std::move(descriptor)) {}

    void setRenderPipelineState(RenderPipelineStatePtr state) { pipeline_ = std::move(state); }
    void setVertexBuffer(BufferPtr buffer, std::size_t offset, std::size_t index);
    void setFragmentTexture(TexturePtr texture, std::size_t index);
    void drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount,
                        std::size_t instanceCount = 1);
    void endEncoding();

    struct Draw {
        RenderPipelineStatePtr pipeline;
        PrimitiveType type = PrimitiveType::triangleStrip;
        std::size_t vertexStart = 0;
        std::size_t vertexCount = 0;
        std::array<BufferPtr, maximumBufferBindings> vertexBuffers;
        std::array<std::size_t, maximumBufferBindings> vertexOffsets{};
        std::array<TexturePtr, maximumTextureBindings> fragmentTextures;
    };

private:
    std::shared_ptr<CommandBuffer> commandBuffer_;
    RenderPassDescriptor descriptor_;
    bool ended_ = false;
    RenderPipelineStatePtr pipeline_;
    std::array<BufferPtr, maximumBufferBindings> vertexBuffers_;
    std::array<std::size_t, maximumBufferBindings> vertexOffsets_{};
    std::array<TexturePtr, maximumTextureBindings> fragmentTextures_;
    std::vector<Draw> draws_;
};

using RenderCommandEncoderPtr = std::shared_ptr<RenderCommandEncoder>;

} // namespace gpu
