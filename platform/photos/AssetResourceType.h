#pragma once
// The kinds of file an asset holds.

#include "platform/photos/RawValue.h"

namespace photos {

enum class AssetResourceType {
    photo = 1,          // the photo as captured: the original, never replaced
    video = 2,          // the video as captured
    fullSizePhoto = 5,  // the rendered version of an edited photo
    adjustmentData = 7, // how that edit was made: a property list (AdjustmentData)
};

template <> inline std::optional<AssetResourceType> fromRaw<AssetResourceType>(int raw) {
    switch (raw) {
    case 1:
    case 2:
    case 5:
    case 7:
        return static_cast<AssetResourceType>(raw);
    default:
        return std::nullopt;
    }
}

} // namespace photos
