/*
 * Turns a rendered pixel buffer into a bitmap without copying it, and a bitmap with its metadata
 * into the bytes of a photo file. The bitmap shares ownership of a read lock on the buffer, so the
 * memory stays locked while it is shown. PhotoFileWriter hands the bitmap over in start() and the
 * final properties, depth and matte in finish(), which ends the file; writePhotoFile runs both in
 * a row with the same metadata.
 */
#include "imaging/PhotoWriter.h"

#include <cstdio>

namespace {

// Holds a buffer's read lock for as long as a bitmap shows its memory.
struct LockedBuffer {
    // `b` must not be null, since it is used at once; bitmapOfRenderedBuffer checks that before it
    // gets here.
    explicit LockedBuffer(media::PixelBufferPtr b) : buffer(std::move(b)) {
        buffer->lockBaseAddress(media::LockFlags::readOnly);
    }
    // Runs before the member is destroyed, so the buffer is still held while it is unlocked, with
    // the same flag it was locked with.
    ~LockedBuffer() { buffer->unlockBaseAddress(media::LockFlags::readOnly); }
    // A copy would unlock a second time for a single lock.
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;
    media::PixelBufferPtr buffer;
};

} // namespace

std::optional<image::Bitmap> bitmapOfRenderedBuffer(media::PixelBufferPtr buffer,
                                                    const image::ColorSpace& colorSpace, std::string* error,
                                                    std::shared_ptr<const image::RowsArriving> rows) {
    if (!buffer || buffer->pixelFormat() != media::PixelFormat::bgra32) {
        if (error) *error = "the rendered buffer is not 32-bit BGRA";
        return std::nullopt;
    }
    // The lock is taken before the base address is read below. The move empties `buffer`, so from
    // here on it is reached through `locked`.
    auto locked = std::make_shared<LockedBuffer>(std::move(buffer));
    const media::PixelBuffer& b = *locked->buffer;
    // Filled completely before `locked` is moved into the bitmap, because `b` is reached through
    // it.
    const image::PixelView view{b.width(),
                                b.height(),
                                b.bytesPerRow(),
                                static_cast<const std::uint8_t*>(b.baseAddress()),
                                image::PixelFormat::bgra8,
                                nullptr,
                                0};
    if (rows)
        return image::Bitmap::adoptingAsDrawn(view, std::move(locked), std::move(rows),
                                              image::BitmapLayout::bgrx8, colorSpace, error);
    return image::Bitmap::adopting(view, std::move(locked), image::BitmapLayout::bgrx8, colorSpace, error);
}

std::optional<foundation::Data>
writePhotoFile(const image::Bitmap& bitmap, const foundation::Dictionary& metadata, std::string_view fileType,
               const std::optional<AuxiliaryImage>& depth, const std::optional<AuxiliaryImage>& matte,
               std::string* error) {
    auto writer = PhotoFileWriter::start(bitmap, metadata, fileType, error);
    if (!writer) return std::nullopt;
    return writer->finish(metadata, depth, matte, error);
}

std::optional<PhotoFileWriter> PhotoFileWriter::start(const image::Bitmap& bitmap,
                                                      const foundation::Dictionary& metadata,
                                                      std::string_view fileType, std::string* error) {
    auto destination = image::ImageDestination::createWithData(fileType, 1, error);
    if (!destination) return std::nullopt;
    // The metadata is given here already, so that coding can begin with its quality; finish() sets
    // the properties again in their final form.
    if (!destination->addImage(bitmap, metadata, nullptr, error)) return std::nullopt;
    return PhotoFileWriter(std::move(destination));
}

std::optional<foundation::Data> PhotoFileWriter::finish(const foundation::Dictionary& metadata,
                                                        const std::optional<AuxiliaryImage>& depth,
                                                        const std::optional<AuxiliaryImage>& matte,
                                                        std::string* error) {
    // An empty destination_ means that an earlier finish() got as far as finalizing; this call
    // then returns nothing and writes no reason.
    if (!destination_ || !destination_->setImageProperties(metadata, error)) return std::nullopt;
    // Goes through pointers to the two optionals, so neither map is copied, and an absent one is
    // skipped.
    for (const auto* auxiliary : {&depth, &matte}) {
        if (!*auxiliary) continue;
        // A map the destination cannot take costs the portrait effect, not the photo.
        std::string reason;
        if (!destination_->addAuxiliaryDataInfo((*auxiliary)->type, (*auxiliary)->info, &reason))
            std::fprintf(stderr, "Photo written without its %s: %s\n",
                         std::string(image::auxiliaryDataTypeName((*auxiliary)->type)).c_str(),
                         reason.c_str());
    }
    // Moved into a local, so the destination is released on return whether finalizing succeeds or
    // fails, and the writer cannot finish twice.
    auto destination = std::move(destination_);
    if (!destination->finalize(error)) return std::nullopt;
    return destination->takeData();
}
