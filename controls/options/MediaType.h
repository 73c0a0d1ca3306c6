#pragma once
// The photo file format, alone or a RAW/ProRAW file with a processed
// companion; the setting "format" holds the raw value. ldng is ProRAW.

#include "controls/options/RawValue.h"

#include <string>

enum class MediaType : int {
    unknown = 0,
    heic = 1,
    jpg = 2,
    dng = 3,
    dng_heic = 4,
    dng_jpg = 5,
    png = 6,
    ldng = 7,
    ldng_heic = 8,
    ldng_jpg = 9,
};

template <> inline std::optional<MediaType> fromRaw<MediaType>(int raw) {
    return options_detail::contiguousFromRaw<MediaType, 0, 9>(raw);
}

/// The title: localised for heic, jpg and png, "RAW" and "ProRAW" as they
/// stand, empty for unknown and the combined formats.
std::string title(MediaType type);

/// The format's icon asset; empty for unknown.
std::string iconName(MediaType type);
