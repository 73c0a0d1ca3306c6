#include "core/TextureCache.h"

#include "platform/gpu/Device.h"

TextureCache::TextureCache() {
    auto device = gpu::Device::systemDefault();
    if (!device) return;
    gpu::TextureCachePtr cache;
    if (gpu::TextureCache::create(device, &cache) == gpu::CacheStatus::success)
        textureCache_ = std::move(cache);
}

gpu::TexturePtr TextureCache::texture(const std::shared_ptr<media::PixelBuffer>& buffer, std::size_t plane,
                                      gpu::PixelFormat pixelFormat) const {
    if (!textureCache_ || !buffer) return nullptr;
    const int width = buffer->isPlanar() ? buffer->widthOfPlane(plane) : buffer->width();
    const int height = buffer->isPlanar() ? buffer->heightOfPlane(plane) : buffer->height();
    gpu::CacheTexturePtr cacheTexture;
    const auto status =
        textureCache_->createTextureFromImage(buffer, pixelFormat, width, height, plane, &cacheTexture);
    if (status != gpu::CacheStatus::success || !cacheTexture || !cacheTexture->texture()) return nullptr;
    return cacheTexture->texture();
}

TextureCache& sharedTextureCache() {
    static TextureCache cache;
    return cache;
}
