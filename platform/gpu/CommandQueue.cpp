/*
 * Makes command buffers with the band pool set at that moment; a later setBandPool leaves them
 * unchanged.
 */
#include "platform/gpu/CommandQueue.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/internal/TestState.h"

namespace gpu {

std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() {
    if (internal::commandBufferFailureCount.load() > 0) return nullptr;
    return std::make_shared<CommandBuffer>(bandPool_);
}

} // namespace gpu
