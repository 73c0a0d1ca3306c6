#pragma once
// Kinds of asset collection. The library has one collection: the user
// library smart album, which holds every asset.

#include "platform/photos/RawValue.h"

namespace photos {

enum class AssetCollectionType {
    album = 1,
    smartAlbum = 2,
};

template <> inline std::optional<AssetCollectionType> fromRaw<AssetCollectionType>(int raw) {
    if (raw < 1 || raw > 2) return std::nullopt;
    return static_cast<AssetCollectionType>(raw);
}

enum class AssetCollectionSubtype {
    any = 0,
    smartAlbumUserLibrary = 1,
};

template <> inline std::optional<AssetCollectionSubtype> fromRaw<AssetCollectionSubtype>(int raw) {
    if (raw < 0 || raw > 1) return std::nullopt;
    return static_cast<AssetCollectionSubtype>(raw);
}

} // namespace photos
