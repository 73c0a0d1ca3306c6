/*
 * Compares type identifiers exactly, case included, with the library's constants to choose an
 * extension or tell stills from movies, and checks the form of identifiers that callers give.
 */
#include "platform/photos/TypeIdentifiers.h"

#include <algorithm>

namespace photos::typeIdentifiers {

std::string fileExtension(std::string_view type) {
    if (type == jpeg) return "jpg";
    if (type == heic) return "heic";
    if (type == heif) return "heif";
    if (type == png) return "png";
    if (type == tiff) return "tif";
    if (type == rawImage) return "dng";
    if (type == mpeg4) return "mp4";
    if (type == propertyList) return "plist";
    return "dat";
}

bool isImage(std::string_view type) {
    return type == jpeg || type == heic || type == heif || type == png || type == tiff || type == rawImage;
}

bool isWellFormed(std::string_view type) {
    if (type.empty() || type.size() > maxLength) return false;
    // Explicit ASCII ranges keep the result independent of the locale and refuse slashes, spaces
    // and bytes above 127.
    return std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-';
    });
}

bool isMovie(std::string_view type) {
    return type == mpeg4;
}

} // namespace photos::typeIdentifiers
