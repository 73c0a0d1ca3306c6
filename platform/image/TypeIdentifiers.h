#pragma once
// The uniform type identifiers of the files the platform layers read and
// write. ImageHeader recognises each of them from a file's first bytes.

namespace image {

inline constexpr const char* kUTTypeJPEG = "public.jpeg";
inline constexpr const char* kUTTypeHEIC = "public.heic";
inline constexpr const char* kUTTypeHEIF = "public.heif";
inline constexpr const char* kUTTypePNG = "public.png";
inline constexpr const char* kUTTypeTIFF = "public.tiff";
/// A DNG.
inline constexpr const char* kUTTypeRawImage = "com.adobe.raw-image";
inline constexpr const char* kUTTypeMPEG4 = "public.mpeg-4";
inline constexpr const char* kUTTypePropertyList = "public.property-list";
/// Bytes of no known type.
inline constexpr const char* kUTTypeData = "public.data";

} // namespace image
