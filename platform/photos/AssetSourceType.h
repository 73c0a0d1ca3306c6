#pragma once
// Where an asset came from. A bit set, so fetch options can name several
// (user library | synced from computer is 5).

#include "platform/photos/RawValue.h"

namespace photos {

enum class AssetSourceType : unsigned {
    none = 0,
    userLibrary = 1,
    cloudShared = 2,
    syncedFromComputer = 4,
};

/// Any combination of the three bits is a valid set.
template <> inline std::optional<AssetSourceType> fromRaw<AssetSourceType>(int raw) {
    if (raw < 0 || raw > 7) return std::nullopt;
    return static_cast<AssetSourceType>(raw);
}

constexpr AssetSourceType operator|(AssetSourceType a, AssetSourceType b) {
    return static_cast<AssetSourceType>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

/// True when the two sets share a source.
constexpr bool intersects(AssetSourceType a, AssetSourceType b) {
    return (static_cast<unsigned>(a) & static_cast<unsigned>(b)) != 0;
}

} // namespace photos
