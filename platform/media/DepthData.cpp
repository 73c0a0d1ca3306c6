/*
 * Ties a pixel buffer to the facts needed to read it. The factories refuse a null buffer or a
 * wrong format, so the accessors can use the buffer without a check. A new map goes into a copy of
 * the object, which carries accuracy, filtering and quality along. The matte follows the same
 * pattern for its one format.
 */
#include "platform/media/DepthData.h"

#include "platform/media/HalfFloat.h"

#include <cmath>
#include <limits>

namespace media {

std::shared_ptr<DepthData> DepthData::create(std::shared_ptr<PixelBuffer> map, DepthDataAccuracy accuracy,
                                             bool isFiltered, DepthDataQuality quality) {
    if (!map || !isDepthOrDisparity(map->pixelFormat())) return nullptr;
    std::shared_ptr<DepthData> d(new DepthData);
    d->map_ = std::move(map);
    d->accuracy_ = accuracy;
    d->filtered_ = isFiltered;
    d->quality_ = quality;
    return d;
}

std::vector<PixelFormat> DepthData::availableDepthDataTypes() const {
    return {PixelFormat::disparityFloat16, PixelFormat::disparityFloat32, PixelFormat::depthFloat16,
            PixelFormat::depthFloat32};
}

std::shared_ptr<DepthData> DepthData::converting(PixelFormat type) const {
    if (!isDepthOrDisparity(type)) return nullptr;
    if (type == map_->pixelFormat()) {
        // A new object sharing the same map: no samples are copied, so a write to the buffer shows
        // in both.
        std::shared_ptr<DepthData> same(new DepthData(*this));
        return same;
    }
    auto out = PixelBuffer::create(map_->width(), map_->height(), type);
    if (!out) return nullptr;
    // Depth and disparity are reciprocals, so samples are inverted only when crossing between
    // them: 2 m becomes 0.5. A change of precision alone keeps the value.
    const bool inverse = isDisparity(type) != isDisparity(map_->pixelFormat());
    const bool srcHalf = isHalfFloat(map_->pixelFormat());
    const bool dstHalf = isHalfFloat(type);
    // Base addresses are null on an unlocked buffer, so both locks come before the addresses are
    // taken and last through the loop.
    PixelBufferLock srcLock(*map_, LockFlags::readOnly);
    PixelBufferLock dstLock(*out);
    const auto* src = static_cast<const std::uint8_t*>(map_->baseAddress());
    auto* dst = static_cast<std::uint8_t*>(out->baseAddress());
    for (int y = 0; y < map_->height(); ++y) {
        // Rows are stepped in bytes, as the two buffers may be padded differently.
        const std::uint8_t* s = src + std::size_t(y) * map_->bytesPerRow();
        std::uint8_t* d = dst + std::size_t(y) * out->bytesPerRow();
        for (int x = 0; x < map_->width(); ++x) {
            float v = srcHalf ? halfToFloat(reinterpret_cast<const std::uint16_t*>(s)[x])
                              : reinterpret_cast<const float*>(s)[x];
            // The test also catches -0, which becomes positive infinity. Infinity turns back into
            // 0 and NaN stays NaN.
            if (inverse) v = v == 0.0f ? std::numeric_limits<float>::infinity() : 1.0f / v;
            if (dstHalf)
                reinterpret_cast<std::uint16_t*>(d)[x] = floatToHalf(v);
            else
                reinterpret_cast<float*>(d)[x] = v;
        }
    }
    std::shared_ptr<DepthData> r(new DepthData(*this));
    r->map_ = std::move(out);
    return r;
}

std::shared_ptr<DepthData> DepthData::replacingDepthDataMap(std::shared_ptr<PixelBuffer> map) const {
    if (!map || !isDepthOrDisparity(map->pixelFormat())) return nullptr;
    std::shared_ptr<DepthData> r(new DepthData(*this));
    r->map_ = std::move(map);
    return r;
}

std::shared_ptr<PortraitEffectsMatte> PortraitEffectsMatte::create(std::shared_ptr<PixelBuffer> image) {
    if (!image || image->pixelFormat() != PixelFormat::oneComponent8) return nullptr;
    std::shared_ptr<PortraitEffectsMatte> m(new PortraitEffectsMatte);
    m->image_ = std::move(image);
    return m;
}

} // namespace media
