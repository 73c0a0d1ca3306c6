#pragma once
// Hands the renderers each camera frame's planes and depth maps as
// textures without copying. One shared instance serves the viewfinder, the
// zoom loupe and the photo road; it is safe to use from several queues.

#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureCache.h"
#include "platform/media/PixelBuffer.h"

#include <cstddef>
#include <memory>

class TextureCache {
public:
    /// Over the system's default GPU device; without one (or when the cache
    /// cannot be made) textureCache stays none and every texture() is none.
    TextureCache();

    /// Plane `plane` of `buffer` in `pixelFormat`, at the plane's size (the
    /// buffer's own size for a non-planar buffer, whatever plane is given);
    /// none on any failure.
    gpu::TexturePtr texture(const std::shared_ptr<media::PixelBuffer>& buffer, std::size_t plane,
                            gpu::PixelFormat pixelFormat) const;

    const gpu::TextureCachePtr& textureCache() const { return textureCache_; }

private:
    gpu::TextureCachePtr textureCache_;
};

/// The one cache of the process, made on first use (thread-safe).
TextureCache& sharedTextureCache();
