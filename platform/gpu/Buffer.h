#pragma once
// A block of memory shared between the CPU and the kernels (vertex data,
// small parameter blocks).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gpu {

/// Resource options with the platform's raw values (combine with |).
namespace ResourceOptions {
constexpr unsigned storageModeShared = 0;
constexpr unsigned cpuCacheModeWriteCombined = 1;
} // namespace ResourceOptions

class Buffer {
public:
    /// A copy of `length` bytes (zeroed when `bytes` is null); null for length 0.
    static std::shared_ptr<Buffer> create(const void* bytes, std::size_t length, unsigned options);

    std::size_t length() const { return bytes_.size(); }
    unsigned resourceOptions() const { return options_; }
    void* contents() { return bytes_.data(); }
    const void* contents() const { return bytes_.data(); }

private:
    Buffer() = default;
    std::vector<std::uint8_t> bytes_;
    unsigned options_ = ResourceOptions::storageModeShared;
};

using BufferPtr = std::shared_ptr<Buffer>;

} // namespace gpu
