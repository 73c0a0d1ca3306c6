#pragma once
// A collection of assets. The library offers one: the user library smart
// album, which holds every asset.

#include "platform/photos/AssetCollectionType.h"

#include <string>
#include <utility>

namespace photos {

class AssetCollection {
public:
    AssetCollection(std::string localIdentifier, AssetCollectionType type, AssetCollectionSubtype subtype)
        : localIdentifier_(std::move(localIdentifier)), type_(type), subtype_(subtype) {}

    const std::string& localIdentifier() const { return localIdentifier_; }
    AssetCollectionType assetCollectionType() const { return type_; }
    AssetCollectionSubtype assetCollectionSubtype() const { return subtype_; }

    /// The identifier of the user library smart album.
    static constexpr const char* userLibraryIdentifier = "user-library";

private:
    std::string localIdentifier_;
    AssetCollectionType type_;
    AssetCollectionSubtype subtype_;
};

} // namespace photos
