#pragma once
// EXIF from and to properties dictionaries. One table maps the dictionary
// keys ({TIFF}, {Exif}, {GPS}) to EXIF tags; it serves writing and reading.

#include "platform/foundation/PropertyList.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace image::internal {

/// Largest TIFF structure that fits one JPEG APP1 segment after "Exif\0\0".
constexpr std::size_t kMaxExifSize = 65533 - 6;

/// The TIFF-structured EXIF (no "Exif\0\0" prefix) of the properties: IFD0 from
/// {TIFF} and the top-level Orientation, the Exif IFD from {Exif} (pixel
/// dimensions from `pixelWidth` × `pixelHeight`), the GPS IFD from {GPS}, the
/// maker note from {MakerApple}. Texts are cut, longest first, until the whole
/// fits `limit`; each cut is named in `warnings`. Values of the wrong type are
/// left out (also named). Nothing only when even cutting cannot make it fit.
std::optional<foundation::Data> encodeExif(const foundation::Dictionary& properties, int pixelWidth,
                                           int pixelHeight, std::size_t limit,
                                           std::vector<std::string>& warnings, std::string* error);

/// Adds {TIFF}, {Exif}, {GPS}, {MakerApple} and Orientation from TIFF-structured
/// EXIF bytes (a leading "Exif\0\0" is skipped). False when the bytes cannot be
/// parsed; `properties` is then unchanged.
bool decodeExif(const std::uint8_t* data, std::size_t size, foundation::Dictionary& properties);

} // namespace image::internal
