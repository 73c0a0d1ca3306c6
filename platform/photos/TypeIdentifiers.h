#pragma once
// The uniform type identifiers the library recognises from a file's bytes
// (image::ImageHeader) and the file-name extension it gives each.

#include "platform/image/TypeIdentifiers.h"

#include <string>
#include <string_view>

namespace photos::typeIdentifiers {

inline constexpr std::string_view jpeg = image::kUTTypeJPEG;
inline constexpr std::string_view heic = image::kUTTypeHEIC;
inline constexpr std::string_view heif = image::kUTTypeHEIF;
inline constexpr std::string_view png = image::kUTTypePNG;
inline constexpr std::string_view tiff = image::kUTTypeTIFF;
inline constexpr std::string_view rawImage = image::kUTTypeRawImage;
inline constexpr std::string_view mpeg4 = image::kUTTypeMPEG4;
inline constexpr std::string_view propertyList = image::kUTTypePropertyList;
inline constexpr std::string_view data = image::kUTTypeData;

/// The longest type identifier a caller may give.
inline constexpr std::size_t maxLength = 128;
/// Up to maxLength letters, digits, dots and dashes, as reverse-DNS names are.
bool isWellFormed(std::string_view typeIdentifier);
/// "jpg", "heic", "dng", ...; "dat" for a type the library does not know.
std::string fileExtension(std::string_view typeIdentifier);
/// True for the still-image types (jpeg, heic, heif, png, tiff, raw image).
bool isImage(std::string_view typeIdentifier);
/// True for the movie types (mpeg-4).
bool isMovie(std::string_view typeIdentifier);

} // namespace photos::typeIdentifiers
