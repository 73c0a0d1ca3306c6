#pragma once
// What one committed change did, as far as fetch results care: the states of
// the assets it inserted, updated and deleted. Change details are computed from
// it and a result's own order, without reading the index.

#include "platform/photos/AssetQuery.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace photos::detail {

struct ChangeRecord {
    /// The index's change counter after this change.
    std::uint64_t sequence = 0;
    /// The authorisation status changed: what a result may show changed as a
    /// whole, so details for it are not incremental.
    bool authorizationChanged = false;
    /// The index was found damaged and rebuilt from the files: likewise.
    bool indexReplaced = false;
    std::vector<AssetState> inserted;
    /// Before and after the change.
    std::vector<std::pair<AssetState, AssetState>> updated;
    std::vector<AssetState> deleted;
};

} // namespace photos::detail
