#include "platform/gpu/ComputeCommandEncoder.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Parallel.h"

#include <optional>

namespace gpu {

void ComputeCommandEncoder::setTexture(TexturePtr texture, std::size_t index) {
    if (index < textures_.size()) textures_[index] = std::move(texture);
}

void ComputeCommandEncoder::setBuffer(BufferPtr buffer, std::size_t offset, std::size_t index) {
    if (index < buffers_.size()) buffers_[index] = BufferSlot{std::move(buffer), offset};
}

void ComputeCommandEncoder::dispatchThreadgroups(GridSize groups, GridSize threads) {
    if (ended_) return;
    if (!pipeline_) {
        commandBuffer_->recordError("dispatch without a compute pipeline");
        return;
    }
    for (const auto& slot : buffers_) {
        if (slot.buffer && slot.offset > slot.buffer->length()) {
            commandBuffer_->recordError("buffer offset past the buffer's end");
            return;
        }
    }
    const GridSize grid{groups.width * threads.width, groups.height * threads.height,
                        groups.depth * threads.depth};
    if (grid.width == 0 || grid.height == 0 || grid.depth == 0) return;
    commandBuffer_->append([pipeline = pipeline_, textures = textures_, buffers = buffers_, grid] {
        std::array<std::optional<Texture::Mapping>, maximumTextureBindings> mappings;
        KernelArguments args;
        args.threadsPerGrid = grid;
        for (std::size_t i = 0; i < textures.size(); ++i) {
            if (!textures[i]) continue;
            mappings[i].emplace(*textures[i]);
            args.textures[i] = mappings[i]->mat();
        }
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            if (!buffers[i].buffer) continue;
            args.buffers[i] = BufferBinding{static_cast<const std::uint8_t*>(buffers[i].buffer->contents()) +
                                                buffers[i].offset,
                                            buffers[i].buffer->length() - buffers[i].offset};
        }
        const auto& kernel = pipeline->function()->kernel();
        const int width = int(grid.width);
        parallelRows(int(grid.height), [&](int y0, int y1) { kernel(args, GridRange{0, width, y0, y1}); });
    });
}

void ComputeCommandEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    commandBuffer_->encoderEnded();
}

} // namespace gpu
