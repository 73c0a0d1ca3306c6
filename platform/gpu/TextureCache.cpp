/*
 * Checks a request for a texture over one plane of a pixel buffer, then wraps that plane through
 * Texture::viewing. The out-pointer is cleared before the checks, so a failed call leaves null
 * there. fits() decides which buffer, plane and format go together. The only state a request
 * changes is the counter made_.
 */
#include "platform/gpu/TextureCache.h"

namespace gpu {

CacheStatus TextureCache::create(const DevicePtr& device, std::shared_ptr<TextureCache>* cache) {
    if (cache) *cache = nullptr;
    if (!device || !cache) return CacheStatus::invalidArgument;
    *cache = std::shared_ptr<TextureCache>(new TextureCache(device));
    return CacheStatus::success;
}

namespace {

bool fits(media::PixelFormat buffer, std::size_t plane, PixelFormat texture) {
    using MF = media::PixelFormat;
    switch (texture) {
    case PixelFormat::r8Unorm:
        return (media::isBiPlanarYCbCr(buffer) && plane == 0) || buffer == MF::oneComponent8;
    case PixelFormat::rg8Unorm:
        return media::isBiPlanarYCbCr(buffer) && plane == 1;
    case PixelFormat::r16Float:
        return buffer == MF::depthFloat16 || buffer == MF::disparityFloat16;
    case PixelFormat::bgra8Unorm:
        return buffer == MF::bgra32;
    case PixelFormat::invalid:
        break;
    }
    return false;
}

} // namespace

CacheStatus TextureCache::createTextureFromImage(const std::shared_ptr<media::PixelBuffer>& image,
                                                 PixelFormat format, int width, int height,
                                                 std::size_t planeIndex, CacheTexturePtr* texture) {
    if (texture) *texture = nullptr;
    if (!image || !texture) return CacheStatus::invalidArgument;
    // A negative cvType rejects the format itself, before asking whether it suits this buffer.
    if (cvType(format) < 0) return CacheStatus::invalidPixelFormat;
    const std::size_t plane = image->isPlanar() ? planeIndex : 0;
    if (image->isPlanar() && plane >= image->planeCount()) return CacheStatus::invalidArgument;
    if (!fits(image->pixelFormat(), plane, format)) return CacheStatus::pixelBufferNotCompatible;
    // The limits are the plane's, not the image's: in a 1920 × 1080 4:2:0 buffer the chroma plane
    // is 960 × 540, so RG8 at full size gives invalidSize. Smaller sizes pass.
    if (width <= 0 || height <= 0 || width > image->widthOfPlane(plane) ||
        height > image->heightOfPlane(plane))
        return CacheStatus::invalidSize;
    auto t = Texture::viewing(image, plane, format, width, height,
                              TextureUsage::shaderRead | TextureUsage::shaderWrite);
    if (!t) return CacheStatus::allocationFailed;
    *texture = std::make_shared<CacheTexture>(std::move(t));
    ++made_;
    return CacheStatus::success;
}

} // namespace gpu
