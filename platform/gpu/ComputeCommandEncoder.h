/*
 * Holds the pipeline and binding slots from which dispatches are recorded. Bindings stay in place
 * from one dispatch to the next, so only what changes needs setting again. endEncoding must be
 * called before the command buffer makes another encoder or is committed, because destroying the
 * encoder does not end it.
 */
#pragma once
// Records compute dispatches into a command buffer.

#include "platform/gpu/Buffer.h"
#include "platform/gpu/Function.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/Types.h"

#include <array>
#include <memory>

namespace gpu {

class CommandBuffer;

class ComputeCommandEncoder {
public:
    // Does not mark the buffer as having an open encoder; makeComputeCommandEncoder() does that
    // before constructing one.
    explicit ComputeCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer)
        : commandBuffer_(std::move(commandBuffer)) {}

    // Null is accepted here, but the next dispatch then records an error.
    void setComputePipelineState(ComputePipelineStatePtr state) { pipeline_ = std::move(state); }
    void setTexture(TexturePtr texture, std::size_t index);
    void setBuffer(BufferPtr buffer, std::size_t offset, std::size_t index);
    /// Records one dispatch of threadgroups x threadsPerThreadgroup threads
    /// with the present bindings.
    void dispatchThreadgroups(GridSize threadgroups, GridSize threadsPerThreadgroup);
    void endEncoding();

private:
    struct BufferSlot {
        BufferPtr buffer;
        std::size_t offset = 0;
    };
    std::shared_ptr<CommandBuffer> commandBuffer_;
    bool ended_ = false;
    ComputePipelineStatePtr pipeline_;
    std::array<TexturePtr, maximumTextureBindings> textures_;
    std::array<BufferSlot, maximumBufferBindings> buffers_;
};

using ComputeCommandEncoderPtr = std::shared_ptr<ComputeCommandEncoder>;

} // namespace gpu
