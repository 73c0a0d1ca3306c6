/*
 * Turns the present pipeline and bindings into steps of the command buffer; the kernels run later,
 * in commit. A dispatch copies the binding slots, so setting them again affects only later
 * dispatches. Kernels that keep to their own rows become row work, which can share bands with
 * neighbouring steps, and the others become plain steps.
 */
#include "platform/gpu/ComputeCommandEncoder.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Parallel.h"

#include <optional>

namespace gpu {

void ComputeCommandEncoder::setTexture(TexturePtr texture, std::size_t index) {
    // An index past the last slot is ignored without an error, and a null texture empties the
    // slot.
    if (index < textures_.size()) textures_[index] = std::move(texture);
}

void ComputeCommandEncoder::setBuffer(BufferPtr buffer, std::size_t offset, std::size_t index) {
    if (index < buffers_.size()) buffers_[index] = BufferSlot{std::move(buffer), offset};
}

void ComputeCommandEncoder::dispatchThreadgroups(GridSize groups, GridSize threads) {
    if (ended_) return;
    if (!pipeline_) {
        // A recorded error keeps the whole buffer from running at commit, including dispatches
        // that were recorded correctly.
        commandBuffer_->recordError("dispatch without a compute pipeline");
        return;
    }
    for (const auto& slot : buffers_) {
        // An offset equal to the length passes and binds zero bytes. One more would make the
        // length subtraction in `bind` wrap around.
        if (slot.buffer && slot.offset > slot.buffer->length()) {
            commandBuffer_->recordError("buffer offset past the buffer's end");
            return;
        }
    }
    // Groups of 4 x 4 x 1 with 8 x 8 x 1 threads give a grid of 32 x 32 x 1.
    const GridSize grid{groups.width * threads.width, groups.height * threads.height,
                        groups.depth * threads.depth};
    if (grid.width == 0 || grid.height == 0 || grid.depth == 0) return;
    // The textures stay mapped from the start of the dispatch to its end.
    struct Bound {
        std::array<std::optional<Texture::Mapping>, maximumTextureBindings> mappings;
        KernelArguments args;
    };
    // The copied slots keep textures and buffers alive until the step is dropped. Contents are not
    // copied, so a kernel sees what the buffer holds when it runs.
    auto bind = [textures = textures_, buffers = buffers_, grid](Bound& b) {
        b.args.threadsPerGrid = grid;
        for (std::size_t i = 0; i < textures.size(); ++i) {
            if (!textures[i]) continue;
            b.mappings[i].emplace(*textures[i]);
            b.args.textures[i] = b.mappings[i]->mat();
        }
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            if (!buffers[i].buffer) continue;
            b.args.buffers[i] = BufferBinding{
                static_cast<const std::uint8_t*>(buffers[i].buffer->contents()) + buffers[i].offset,
                buffers[i].buffer->length() - buffers[i].offset};
        }
    };
    const auto& function = pipeline_->function();
    const int width = int(grid.width);
    // Row work splits by height alone, so a grid with more than one layer cannot take this path.
    if (function->reach() == KernelReach::ownRows && grid.depth == 1) {
        // One record, kept by the step, so that each part holds only a pointer.
        struct Dispatch {
            Dispatch(decltype(bind) b, FunctionPtr f, int w)
                : bindAll(std::move(b)), function(std::move(f)), width(w) {}
            decltype(bind) bindAll;
            FunctionPtr function;
            int width;
            std::optional<Bound> bound;
        };
        auto shared = std::make_shared<Dispatch>(std::move(bind), function, width);
        // The raw pointer stays valid because `state` owns the record for as long as the step
        // exists.
        Dispatch* d = shared.get();
        CommandBuffer::RowWork work;
        work.height = int(grid.height);
        // Mapping waits until the run starts, and `end` undoes it after the run's last band.
        work.start = [d] { d->bindAll(d->bound.emplace()); };
        work.rows = [d](int y0, int y1) {
            d->function->kernel()(d->bound->args, GridRange{0, d->width, y0, y1});
        };
        work.end = [d] { d->bound.reset(); };
        work.state = std::move(shared);
        commandBuffer_->appendRows(std::move(work));
        return;
    }
    commandBuffer_->append([function, bind, grid, width] {
        Bound b;
        bind(b);
        const auto& kernel = function->kernel();
        parallelRows(int(grid.height), [&](int y0, int y1) { kernel(b.args, GridRange{0, width, y0, y1}); });
    });
}

void ComputeCommandEncoder::endEncoding() {
    // A second call must not reach encoderEnded(), which could clear the flag while a newer
    // encoder is open.
    if (ended_) return;
    ended_ = true;
    commandBuffer_->encoderEnded();
}

} // namespace gpu
