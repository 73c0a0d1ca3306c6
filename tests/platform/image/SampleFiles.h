#pragma once
// Small files of every type the header reader knows, made in memory: JPEG
// (libjpeg-turbo) and HEIC (libheif) with real pixels, and bare DNG, TIFF,
// PNG and MPEG-4 headers. The photo library's tests use them too.

#include <cstdint>
#include <optional>
#include <vector>

namespace image::test {

using Bytes = std::vector<std::uint8_t>;

/// Baseline JPEG of the size, with an Exif orientation when given.
Bytes makeJpeg(int width, int height, std::optional<int> orientation = std::nullopt,
               std::uint8_t shade = 128);
/// A 64 x 64 JPEG whose frame header claims `width` x `height`: data that
/// ends long before the picture does.
Bytes makeClaimingJpeg(int width, int height);
/// HEIC of the size (HEVC through libheif).
Bytes makeHeic(int width, int height);
/// HEIC of these rows of R, G, B bytes; `chroma` ("420", "444") as the
/// encoder likes when not given.
Bytes makeHeic(int width, int height, const Bytes& rgb, int quality, const char* chroma = nullptr);
/// HEIC of the size whose orientation is told by an Exif item, by the
/// container's own irot/imir boxes, or by both (either may be left out).
Bytes makeOrientedHeic(int width, int height, std::optional<int> exifOrientation,
                       std::optional<int> boxOrientation);
/// A DNG header: a small preview in IFD0 and the raw image in a sub-IFD.
Bytes makeDng(int width, int height, int cropWidth = 0, int cropHeight = 0, int orientation = 1);
/// A plain TIFF header.
Bytes makeTiff(int width, int height, int orientation = 1);
/// A PNG that claims the size: a sound header and no pixel data.
Bytes makePng(int width, int height);
/// The start of an MPEG-4 movie (its file-type box and an empty movie box).
Bytes makeMp4();

} // namespace image::test
