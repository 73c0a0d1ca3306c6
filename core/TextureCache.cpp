#include "core/TextureCache.h"

TextureCache::TextureCache(gpu::DevicePtr device) : device_(std::move(device)) {
    if (!device_) return;
    gpu::TextureCachePtr cache;
    if (gpu::TextureCache::create(device_, &cache) == gpu::CacheStatus::success)
        textureCache_ = std::move(cache);
}

TextureCache::TextureCache() : TextureCache(gpu::Device::systemDefault()) {}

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
    // The default device is one object for the life of the process, so the
    // cache made for it once stays right; its absence is asked anew each time.
    auto device = gpu::Device::systemDefault();
    if (!device) {
        static TextureCache none{nullptr};
        return none;
    }
    static TextureCache cache{std::move(device)};
    return cache;
}
