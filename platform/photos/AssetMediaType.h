/*
 * Lists the media kinds of an asset and turns an integer into one, giving nothing outside 0 to 3.
 */
#pragma once

#include "platform/photos/RawValue.h"

namespace photos {

enum class AssetMediaType {
    unknown = 0,
    image = 1,
    video = 2,
    audio = 3,
};

template <> inline std::optional<AssetMediaType> fromRaw<AssetMediaType>(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<AssetMediaType>(raw);
}

} // namespace photos
