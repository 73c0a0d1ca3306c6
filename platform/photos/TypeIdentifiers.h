#pragma once
// The uniform type identifiers the library recognises from a file's bytes and
// the file-name extension it gives each.

#include <string>
#include <string_view>

namespace photos::typeIdentifiers {

inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view heic = "public.heic";
inline constexpr std::string_view heif = "public.heif";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view tiff = "public.tiff";
inline constexpr std::string_view rawImage = "com.adobe.raw-image";
inline constexpr std::string_view mpeg4 = "public.mpeg-4";
inline constexpr std::string_view propertyList = "public.property-list";
inline constexpr std::string_view data = "public.data";

/// "jpg", "heic", "dng", ...; "dat" for a type the library does not know.
std::string fileExtension(std::string_view typeIdentifier);
/// True for the still-image types (jpeg, heic, heif, png, tiff, raw image).
bool isImage(std::string_view typeIdentifier);
/// True for the movie types (mpeg-4).
bool isMovie(std::string_view typeIdentifier);

} // namespace photos::typeIdentifiers
