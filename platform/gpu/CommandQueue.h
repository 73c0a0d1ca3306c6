#pragma once
// Makes command buffers for one device.

#include <memory>
#include <string>

namespace gpu {

class BandPool;
class CommandBuffer;
class Device;

class CommandQueue {
public:
    explicit CommandQueue(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    /// A new command buffer, or null when none can be made.
    std::shared_ptr<CommandBuffer> makeCommandBuffer();
    const std::shared_ptr<Device>& device() const { return device_; }

    /// The threads the kernels of this queue's buffers are split over: a
    /// band pool, or (null, the default) every core.
    void setBandPool(std::shared_ptr<BandPool> pool) { bandPool_ = std::move(pool); }
    const std::shared_ptr<BandPool>& bandPool() const { return bandPool_; }

    std::string label;

private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<BandPool> bandPool_;
};

using CommandQueuePtr = std::shared_ptr<CommandQueue>;

} // namespace gpu
