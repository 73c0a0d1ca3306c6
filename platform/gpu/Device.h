#pragma once
// The GPU device: here the machine's cores, through OpenCV's thread pool.
// There is one system default device, which a test can take away
// (gpu::testing::ScopedNoDevice); code must cope with its absence.

#include "platform/gpu/Buffer.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"

#include <memory>
#include <mutex>
#include <string>

namespace gpu {

class BandPool;
class CommandQueue;

class Device : public std::enable_shared_from_this<Device> {
public:
    /// The system's default device, or null when there is none.
    static std::shared_ptr<Device> systemDefault();

    std::string name() const;
    /// Threads the kernels are split across.
    int workerCount() const;

    std::shared_ptr<CommandQueue> makeCommandQueue();
    /// Threads of the device's own for small work done every frame (a
    /// viewfinder's passes), made on first use; work that must finish as
    /// soon as it can (a photo) keeps every core. Callable from any thread.
    std::shared_ptr<BandPool> frameBandPool();
    /// The frame pool's threads at most, the caller included; it takes one
    /// core fewer than the machine has.
    static constexpr int frameThreadCount = 14;
    /// The application's shader library (the registered functions), or null
    /// with `error` set when there is none.
    LibraryPtr makeDefaultLibrary(std::string* error = nullptr);
    /// Null with `error` set when the function is missing or not a kernel.
    ComputePipelineStatePtr makeComputePipelineState(const FunctionPtr& function,
                                                     std::string* error = nullptr);
    /// Null with `error` set when a function is missing or of the wrong kind,
    /// or the colour format is not BGRA8.
    RenderPipelineStatePtr makeRenderPipelineState(const RenderPipelineDescriptor& descriptor,
                                                   std::string* error = nullptr);
    TexturePtr makeTexture(const TextureDescriptor& descriptor);
    BufferPtr makeBuffer(const void* bytes, std::size_t length, unsigned options);
    BufferPtr makeBuffer(std::size_t length, unsigned options);

    Device() = default;

private:
    std::once_flag framePoolOnce_;
    std::shared_ptr<BandPool> framePool_;
};

using DevicePtr = std::shared_ptr<Device>;

} // namespace gpu
