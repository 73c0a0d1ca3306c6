#pragma once
// The query behind an asset fetch result, kept with the result so a change can
// be applied to it without asking the index again.

#include "platform/photos/AssetMediaType.h"
#include "platform/photos/AssetSourceType.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace photos::detail {

/// One asset's place in a result: its row and its sort key (creation date in
/// microseconds since 1970). Results are ordered by (date, row), ascending or
/// descending.
struct AssetEntry {
    std::int64_t rowId = 0;
    std::int64_t date = 0;
    bool operator==(const AssetEntry&) const = default;
};

/// What a query looks at of an asset.
struct AssetState {
    std::int64_t rowId = 0;
    std::string localIdentifier;
    std::int64_t date = 0;
    AssetMediaType mediaType = AssetMediaType::image;
    AssetSourceType sourceType = AssetSourceType::userLibrary;

    AssetEntry entry() const { return AssetEntry{rowId, date}; }
};

struct AssetQuery {
    /// False: the user library (every asset). True: only `identifiers`.
    bool byIdentifiers = false;
    std::vector<std::string> identifiers; // sorted, unique
    std::optional<AssetMediaType> mediaType;
    AssetSourceType sourceTypes = AssetSourceType::none;
    bool ascending = true;

    bool matches(const AssetState& s) const {
        if (mediaType && s.mediaType != *mediaType) return false;
        if (sourceTypes != AssetSourceType::none && !intersects(sourceTypes, s.sourceType)) return false;
        if (byIdentifiers && !std::binary_search(identifiers.begin(), identifiers.end(), s.localIdentifier))
            return false;
        return true;
    }

    /// The result's order.
    bool precedes(const AssetEntry& a, const AssetEntry& b) const {
        if (a.date != b.date) return ascending ? a.date < b.date : a.date > b.date;
        return ascending ? a.rowId < b.rowId : a.rowId > b.rowId;
    }
};

} // namespace photos::detail
