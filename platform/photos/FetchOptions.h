#pragma once
// What a fetch selects and in which order.

#include "platform/photos/AssetMediaType.h"
#include "platform/photos/AssetSourceType.h"

#include <optional>
#include <vector>

namespace photos {

/// A condition on the assets of a fetch ("mediaType = 1").
struct Predicate {
    std::optional<AssetMediaType> mediaType;

    static Predicate mediaTypeEquals(AssetMediaType type) { return Predicate{type}; }
};

struct SortDescriptor {
    enum class Key { creationDate };
    Key key = Key::creationDate;
    bool ascending = true;

    static SortDescriptor creationDate(bool ascending) {
        return SortDescriptor{Key::creationDate, ascending};
    }
};

struct FetchOptions {
    std::optional<Predicate> predicate;
    /// Empty: the collection's own order, oldest first (by creation date, then
    /// in the order the assets were added). The first descriptor decides; ties
    /// keep the order of addition in the same direction.
    std::vector<SortDescriptor> sortDescriptors;
    /// none: every source.
    AssetSourceType includeAssetSourceTypes = AssetSourceType::none;
};

} // namespace photos
