/*
 * Turns capture buffers into image-layer values. One path wraps a buffer's planes in a read-only
 * view and builds an image from it under a read lock held here; another hands back a writable view
 * and leaves locking to the caller. Both first translate the pixel format and give an empty result
 * when it has no counterpart. The colour space is worked out separately from the buffer's
 * attachments, and a caller can pass it in when building the image.
 */
#include "imaging/PixelBufferImage.h"

#include "platform/image/PixelFormat.h"

namespace {

// Reinterprets the raw 32-bit code, so no mapping table is needed; a code the image side lacks
// gives nullopt.
std::optional<image::PixelFormat> imageFormatOf(media::PixelFormat format) {
    return image::fromRaw<image::PixelFormat>(static_cast<std::uint32_t>(format));
}

} // namespace

std::optional<image::Image> imageFromPixelBuffer(media::PixelBuffer& buffer,
                                                 std::optional<image::ColorSpace> colorSpace,
                                                 std::string* error) {
    const auto format = imageFormatOf(buffer.pixelFormat());
    if (!format) {
        if (error)
            *error = "pixel format " + media::fourCCString(buffer.pixelFormat()) + " has no image form";
        return std::nullopt;
    }
    // Taken before the plane addresses are read and held until fromPixels has returned, since the
    // view only points into the buffer.
    media::PixelBufferLock lock(buffer, media::LockFlags::readOnly);
    const auto* base = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(0));
    image::PixelView view{
        buffer.width(), buffer.height(), buffer.bytesPerRowOfPlane(0), base, *format, nullptr, 0};
    // Non-planar buffers keep the null second plane and zero stride set above.
    if (buffer.isPlanar()) {
        view.plane1 = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(1));
        view.plane1BytesPerRow = buffer.bytesPerRowOfPlane(1);
    }
    return image::Image::fromPixels(view, std::move(colorSpace), error);
}

// "ColorSpace" wins over "ColorPrimaries". A value that is not a string or not one of the names
// tested falls through to the next step, so an unrecognised tag also ends at `fallback`.
image::ColorSpace colorSpaceOfPixelBuffer(const media::PixelBuffer& buffer,
                                          const image::ColorSpace& fallback) {
    const foundation::Value* name = nullptr;
    auto it = buffer.attachments().find("ColorSpace");
    if (it != buffer.attachments().end()) name = &it->second;
    if (name && name->ifString()) {
        if (*name->ifString() == "Display P3") return image::ColorSpace::displayP3();
        if (*name->ifString() == "sRGB") return image::ColorSpace::sRGB();
    }
    // The camera's own tag: the primaries it rendered in.
    it = buffer.attachments().find("ColorPrimaries");
    if (it != buffer.attachments().end() && it->second.ifString()) {
        if (*it->second.ifString() == "P3_D65") return image::ColorSpace::displayP3();
        if (*it->second.ifString() == "ITU_R_709_2") return image::ColorSpace::sRGB();
    }
    return fallback;
}

// Takes no lock itself: the caller must hold one for as long as it uses the view. Planar buffers
// are refused because the view carries a single base and stride.
image::MutablePixelView mutablePixelView(media::PixelBuffer& buffer) {
    const auto format = imageFormatOf(buffer.pixelFormat());
    auto* base = static_cast<std::uint8_t*>(buffer.baseAddress());
    if (!format || !base || buffer.isPlanar()) return {};
    return image::MutablePixelView{buffer.width(), buffer.height(), buffer.bytesPerRow(), base, *format};
}
