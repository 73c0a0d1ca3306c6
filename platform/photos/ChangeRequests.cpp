/*
 * Collects what one change block asks for, so nothing is created, changed or deleted here.
 */
#include "platform/photos/ChangeRequests.h"

#include <algorithm>

namespace photos {

AssetCreationRequest& ChangeRequests::creationRequestForAsset() {
    return creations_.emplace_back();
}

AssetChangeRequest& ChangeRequests::changeRequestForAsset(const Asset& asset) {
    // Compared by local identifier, so two separately loaded objects of one asset share a request.
    for (auto& change : changes_)
        if (change.localIdentifier() == asset.localIdentifier()) return change;
    return changes_.emplace_back(asset);
}

void ChangeRequests::deleteAssets(const std::vector<AssetPtr>& assets) {
    // Nulls are skipped: a fetch result gives one for an asset already gone.
    for (const auto& asset : assets)
        if (asset) deleteAsset(*asset);
}

void ChangeRequests::deleteAsset(const Asset& asset) {
    if (std::find(deletions_.begin(), deletions_.end(), asset.localIdentifier()) == deletions_.end())
        deletions_.push_back(asset.localIdentifier());
}

} // namespace photos
