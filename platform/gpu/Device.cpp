/*
 * Gives access to one process-wide device and builds queues, pipeline states, textures and buffers
 * from it. The pipeline makers validate their functions first and report a refusal as null plus a
 * message in `error`, which they leave untouched on success. The only state a device holds is its
 * frame thread pool, built once on first request.
 */
#include "platform/gpu/Device.h"

#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/internal/TestState.h"
#include "platform/gpu/Parallel.h"

#include <algorithm>
#include <thread>

namespace gpu {

std::shared_ptr<Device> Device::systemDefault() {
    // Tested on each call, ahead of the cached device, so callers get null while the count is
    // above zero and the same device again afterwards.
    if (internal::noDeviceCount.load() > 0) return nullptr;
    static const std::shared_ptr<Device> device = std::make_shared<Device>();
    return device;
}

std::string Device::name() const {
    return "CPU (OpenCV)";
}

int Device::workerCount() const {
    return parallelThreadCount();
}

std::shared_ptr<BandPool> Device::frameBandPool() {
    std::call_once(framePoolOnce_, [&] {
        // One core is left for the camera's sensor and the interface.
        const int cores = int(std::thread::hardware_concurrency());
        // 8 cores give 7 threads, 32 give 14 and a single core still gives 1.
        // hardware_concurrency() may return 0 when the number is unknown, which selects the full
        // 14.
        framePool_ = std::make_shared<BandPool>(cores > 0 ? std::clamp(cores - 1, 1, frameThreadCount)
                                                          : frameThreadCount);
    });
    return framePool_;
}

std::shared_ptr<CommandQueue> Device::makeCommandQueue() {
    // The device must already be owned by a shared_ptr, or shared_from_this() throws
    // std::bad_weak_ptr.
    return std::make_shared<CommandQueue>(shared_from_this());
}

LibraryPtr Device::makeDefaultLibrary(std::string* error) {
    auto library = defaultLibrarySnapshot();
    if (!library && error) *error = "no default shader library";
    return library;
}

ComputePipelineStatePtr Device::makeComputePipelineState(const FunctionPtr& function, std::string* error) {
    if (!function) {
        if (error) *error = "no function";
        return nullptr;
    }
    // The body is tested besides the type because makeKernel() accepts an empty std::function,
    // which would throw when called.
    if (function->functionType() != FunctionType::kernel || !function->kernel()) {
        if (error) *error = "function " + function->name() + " is not a kernel";
        return nullptr;
    }
    return std::make_shared<ComputePipelineState>(function);
}

RenderPipelineStatePtr Device::makeRenderPipelineState(const RenderPipelineDescriptor& descriptor,
                                                       std::string* error) {
    const auto& v = descriptor.vertexFunction;
    const auto& f = descriptor.fragmentFunction;
    // Vertex, fragment and colour format are checked in turn, so `error` describes the first
    // failure only.
    if (!v || v->functionType() != FunctionType::vertex || !v->vertex()) {
        if (error) *error = "missing or invalid vertex function";
        return nullptr;
    }
    if (!f || f->functionType() != FunctionType::fragment || !f->fragment()) {
        if (error) *error = "missing or invalid fragment function";
        return nullptr;
    }
    if (descriptor.colorAttachments[0].pixelFormat != PixelFormat::bgra8Unorm) {
        if (error) *error = "colour attachment 0 must be BGRA8Unorm";
        return nullptr;
    }
    return std::make_shared<RenderPipelineState>(v, f, descriptor.colorAttachments[0].pixelFormat);
}

TexturePtr Device::makeTexture(const TextureDescriptor& descriptor) {
    return Texture::create(descriptor);
}

BufferPtr Device::makeBuffer(const void* bytes, std::size_t length, unsigned options) {
    return Buffer::create(bytes, length, options);
}

BufferPtr Device::makeBuffer(std::size_t length, unsigned options) {
    return Buffer::create(nullptr, length, options);
}

} // namespace gpu
