#pragma once
// Wraps pixel-buffer planes as textures without copying (the platform's
// GPU texture cache). Each texture keeps its buffer alive. Thread-safe: the
// viewfinder and the photo road share one cache.
//
// A texture is made when the buffer, plane and format fit together:
//  - R8 over a luma plane (plane 0 of a bi-planar buffer) or a one-byte buffer,
//  - RG8 over a chroma plane (plane 1 of a bi-planar buffer),
//  - R16F over a half-float depth or disparity buffer,
//  - BGRA8 over a BGRA buffer,
// and the asked size lies within the plane. Non-planar buffers have one
// plane, whatever index is given.

#include "platform/gpu/Device.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/Texture.h"
#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace gpu {

/// Status codes with the platform's raw values.
enum class CacheStatus : int {
    success = 0,
    error = -6660,
    invalidArgument = -6661,
    allocationFailed = -6662,
    unsupported = -6663,
    invalidPixelFormat = -6680,
    invalidSize = -6681,
    pixelBufferNotCompatible = -6683,
};

/// One wrapped plane.
class CacheTexture {
public:
    explicit CacheTexture(TexturePtr texture) : texture_(std::move(texture)) {}
    const TexturePtr& texture() const { return texture_; }

private:
    TexturePtr texture_;
};

using CacheTexturePtr = std::shared_ptr<CacheTexture>;

class TextureCache {
public:
    /// A cache for `device`; invalidArgument without a device.
    static CacheStatus create(const DevicePtr& device, std::shared_ptr<TextureCache>* cache);

    /// `texture` gets the wrap on success and null otherwise.
    CacheStatus createTextureFromImage(const std::shared_ptr<media::PixelBuffer>& image, PixelFormat format,
                                       int width, int height, std::size_t planeIndex,
                                       CacheTexturePtr* texture);

    /// Textures made so far (diagnostics).
    std::size_t textureCount() const { return made_.load(); }
    void flush() {}

    const DevicePtr& device() const { return device_; }

private:
    explicit TextureCache(DevicePtr device) : device_(std::move(device)) {}
    DevicePtr device_;
    std::atomic<std::size_t> made_{0};
};

using TextureCachePtr = std::shared_ptr<TextureCache>;

} // namespace gpu
