#pragma once
// Hands the renderers each camera frame's planes and depth maps as
// textures without copying. One shared instance serves the viewfinder, the
// zoom loupe and the photo road; it is safe to use from several queues.

#include "platform/gpu/Device.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureCache.h"
#include "platform/media/PixelBuffer.h"

#include <cstddef>
#include <memory>

class TextureCache {
public:
    /// Over `device`; without one (or when the cache cannot be made)
    /// textureCache stays none and every texture() is none.
    explicit TextureCache(gpu::DevicePtr device);
    /// Over the system's default GPU device at the time of the call.
    TextureCache();

    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    /// Plane `plane` of `buffer` in `pixelFormat`, at the plane's size (the
    /// buffer's own size for a non-planar buffer, whatever plane is given);
    /// none on any failure. Callable from any queue.
    gpu::TexturePtr texture(const std::shared_ptr<media::PixelBuffer>& buffer, std::size_t plane,
                            gpu::PixelFormat pixelFormat) const;

    const gpu::TextureCachePtr& textureCache() const { return textureCache_; }
    /// The device the cache was made for; none for a cache without one.
    const gpu::DevicePtr& device() const { return device_; }

private:
    gpu::DevicePtr device_;
    gpu::TextureCachePtr textureCache_;
};

/// The cache of the system's default device, made the first time it is
/// asked for while there is a device (thread-safe). While there is none it
/// is a cache without a device, so a spell without one leaves nothing behind.
TextureCache& sharedTextureCache();
