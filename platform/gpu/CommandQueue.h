#pragma once
// Makes command buffers for one device.

#include <memory>
#include <string>

namespace gpu {

class CommandBuffer;
class Device;

class CommandQueue {
public:
    explicit CommandQueue(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    /// A new command buffer, or null when none can be made.
    std::shared_ptr<CommandBuffer> makeCommandBuffer();
    const std::shared_ptr<Device>& device() const { return device_; }

    std::string label;

private:
    std::shared_ptr<Device> device_;
};

using CommandQueuePtr = std::shared_ptr<CommandQueue>;

} // namespace gpu
