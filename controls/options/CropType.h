#pragma once
// The crop ratio of photos and of the viewfinder; the setting "crop" holds the
// raw value.

#include "controls/options/Geometry.h"
#include "controls/options/RawValue.h"

#include <string>

enum class CropType : int { unknown = 0, crop_4x3 = 1, crop_16x9 = 2, crop_3x2 = 3, crop_1x1 = 4 };

template <> inline std::optional<CropType> fromRaw<CropType>(int raw) {
    return options_detail::contiguousFromRaw<CropType, 0, 4>(raw);
}

/// The localised title.
std::string title(CropType type);

/// A rectangle at the origin with the crop's aspect (4 by 3, 16 by 9, ...);
/// when `isPortrait` the smaller number is the width. Only the ratio matters.
/// unknown gives the zero rectangle.
Rect cropAspectSize(CropType type, bool isPortrait);

/// The icon asset of the option's dialog button and of its toolbar button; empty for unknown.
std::string iconName(CropType type);
