/*
 * Maps a photo format to a title and an icon name through two separate switches. The two do not
 * cover the same formats: a combined format such as dng_heic has the icon "format-dng-heic" but an
 * empty title, so an empty title does not mean that the format is unknown.
 */
#include "controls/options/MediaType.h"

#include "platform/foundation/Bundle.h"

std::string title(MediaType type) {
    switch (type) {
    case MediaType::heic:
        return foundation::localized("MediaTypeEffecient_STR");
    case MediaType::jpg:
        return foundation::localized("MediaTypeCompatible_STR");
    case MediaType::png:
        return foundation::localized("MediaTypePortable_STR");
    // Brand names of the formats, the same in every language.
    case MediaType::dng:
        return "RAW";
    case MediaType::ldng:
        return "ProRAW";
    // The combined formats are listed by name instead of under a default, which keeps compiler
    // warnings about unhandled enumerators useful.
    case MediaType::unknown:
    case MediaType::dng_heic:
    case MediaType::dng_jpg:
    case MediaType::ldng_heic:
    case MediaType::ldng_jpg:
        return {};
    }
    return {};
}

std::string iconName(MediaType type) {
    switch (type) {
    case MediaType::unknown:
        return {};
    case MediaType::heic:
        return "format-heic";
    case MediaType::jpg:
        return "format-jpg";
    case MediaType::dng:
        return "format-dng";
    case MediaType::dng_heic:
        return "format-dng-heic";
    case MediaType::dng_jpg:
        return "format-dng-jpg";
    case MediaType::png:
        return "format-png";
    // The ldng icons carry "proraw" in their names, unlike the dng ones, so an asset name cannot
    // be built from the enumerator.
    case MediaType::ldng:
        return "format-proraw";
    case MediaType::ldng_heic:
        return "format-proraw-heic";
    case MediaType::ldng_jpg:
        return "format-proraw-jpg";
    }
    return {};
}
