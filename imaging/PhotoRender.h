#pragma once
// The pixel work of the own render path for the usual case, where the photo
// already is in the output colour space: crop, EXIF orientation and mirror
// in one exact pass from the camera's BGRA buffer into the output buffer,
// split across the device's threads. Every output pixel is one source pixel.

#include <cstddef>
#include <cstdint>

struct PhotoTransform {
    /// The crop in the source's pixels, from its top-left corner.
    int cropX = 0;
    int cropY = 0;
    int cropWidth = 0;
    int cropHeight = 0;
    /// EXIF orientation 1 ... 8 of the source pixels; the result is upright.
    int orientation = 1;
    /// Mirrored left to right after turning upright.
    bool mirrored = false;

    bool swapsDimensions() const { return orientation >= 5 && orientation <= 8; }
    int outputWidth() const { return swapsDimensions() ? cropHeight : cropWidth; }
    int outputHeight() const { return swapsDimensions() ? cropWidth : cropHeight; }
};

/// Writes the transformed crop of `source` (32-bit pixels) into `destination`,
/// which must be outputWidth × outputHeight. False when the crop does not lie
/// inside the source or the orientation is not 1 ... 8.
/// With `firstRow` and `endRow` only those output rows are written (all when endRow < 0).
bool renderPhotoTransform(const std::uint8_t* source, std::size_t sourceBytesPerRow, int sourceWidth,
                          int sourceHeight, const PhotoTransform& transform, std::uint8_t* destination,
                          std::size_t destinationBytesPerRow, int firstRow = 0, int endRow = -1);
