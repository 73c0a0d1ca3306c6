/*
 * Creates textures over their own memory or over a pixel buffer's plane, and gives both the same
 * matrix access. Each access goes through a Mapping, which locks a viewed buffer, checks that the
 * plane is large enough and unlocks on destruction. The copy functions use it too, so they work
 * alike on both kinds.
 */
#include "platform/gpu/Texture.h"

#include <cstring>

namespace gpu {

namespace {
constexpr int maximumTextureSide = 16384;
}

// The last argument has no effect, and usage keeps the descriptor's default until the caller sets
// it.
TextureDescriptor TextureDescriptor::texture2D(PixelFormat format, int width, int height, bool) {
    TextureDescriptor d;
    d.pixelFormat = format;
    d.width = width;
    d.height = height;
    return d;
}

std::shared_ptr<Texture> Texture::create(const TextureDescriptor& descriptor) {
    const int type = cvType(descriptor.pixelFormat);
    if (type < 0 || descriptor.width <= 0 || descriptor.height <= 0 ||
        descriptor.width > maximumTextureSide || descriptor.height > maximumTextureSide)
        return nullptr;
    auto t = std::make_shared<Texture>(Made{});
    t->width_ = descriptor.width;
    t->height_ = descriptor.height;
    t->format_ = descriptor.pixelFormat;
    t->usage_ = descriptor.usage;
    // Rows are packed without padding: 3 x 2 texels of rg8Unorm take 6 bytes a row and 12 in all.
    const std::size_t rowBytes = std::size_t(descriptor.width) * CV_ELEM_SIZE(type);
    t->memory_.assign(rowBytes * std::size_t(descriptor.height), 0);
    // The matrix only borrows memory_, so the vector must be filled first and never resized
    // afterwards.
    t->storage_ = cv::Mat(descriptor.height, descriptor.width, type, t->memory_.data(), rowBytes);
    return t;
}

std::shared_ptr<Texture> Texture::viewing(std::shared_ptr<media::PixelBuffer> buffer, std::size_t plane,
                                          PixelFormat format, int width, int height, unsigned usage) {
    if (!buffer || cvType(format) < 0 || width <= 0 || height <= 0) return nullptr;
    auto t = std::make_shared<Texture>(Made{});
    t->width_ = width;
    t->height_ = height;
    t->format_ = format;
    t->usage_ = usage;
    t->buffer_ = std::move(buffer);
    t->plane_ = plane;
    return t;
}

// The texture must outlive the mapping, which keeps a reference to it.
Texture::Mapping::Mapping(const Texture& texture) : texture_(texture) {
    if (!texture.buffer_) {
        mat_ = texture.storage_;
        return;
    }
    texture.buffer_->lockBaseAddress(media::LockFlags::readWrite);
    cv::Mat plane = texture.buffer_->planeMat(texture.plane_);
    // Leaves the matrix empty when the plane is too small, which callers test for. The buffer is
    // still locked, and the destructor releases it.
    if (plane.empty() || plane.cols < texture.width_ || plane.rows < texture.height_) return;
    cv::Mat view = plane(cv::Rect(0, 0, texture.width_, texture.height_));
    // The texel format decides the element type (a BGRA plane seen as R8 is not
    // offered by the cache, but R16F over a half-float plane is CV_16F either way).
    mat_ = cv::Mat(view.rows, view.cols, cvType(texture.format_), view.data, view.step[0]);
}

Texture::Mapping::~Mapping() {
    // Tests the same condition as the constructor and uses the same flags, so each lock meets one
    // unlock.
    if (texture_.buffer_) texture_.buffer_->unlockBaseAddress(media::LockFlags::readWrite);
}

void Texture::replaceRegion(const void* bytes, std::size_t bytesPerRow) {
    Mapping m(*this);
    if (m.mat().empty()) return;
    const std::size_t rowBytes = std::size_t(width_) * bytesPerPixel(format_);
    cv::Mat texels = m.mat();
    // Goes row by row because the two sides may have different strides; only the texels are
    // copied, not padding.
    for (int y = 0; y < height_; ++y)
        std::memcpy(texels.ptr(y), static_cast<const std::uint8_t*>(bytes) + y * bytesPerRow, rowBytes);
}

void Texture::getBytes(void* bytes, std::size_t bytesPerRow) const {
    Mapping m(*this);
    // With no texels to read, the caller's memory is left untouched.
    if (m.mat().empty()) return;
    const std::size_t rowBytes = std::size_t(width_) * bytesPerPixel(format_);
    for (int y = 0; y < height_; ++y)
        std::memcpy(static_cast<std::uint8_t*>(bytes) + y * bytesPerRow, m.mat().ptr(y), rowBytes);
}

} // namespace gpu
