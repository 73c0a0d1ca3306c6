#pragma once
// The requests one change block makes. Everything requested in one block is
// one change: it commits whole or not at all.

#include "platform/photos/AssetChangeRequest.h"
#include "platform/photos/AssetCreationRequest.h"

#include <deque>
#include <string>
#include <vector>

namespace photos {

class ChangeRequests {
public:
    AssetCreationRequest& creationRequestForAsset();
    /// One request per asset: asking twice gives the same request.
    AssetChangeRequest& changeRequestForAsset(const Asset& asset);
    /// Deleting asks the user to confirm once for the whole change.
    void deleteAssets(const std::vector<AssetPtr>& assets);
    void deleteAsset(const Asset& asset);

    bool empty() const { return creations_.empty() && changes_.empty() && deletions_.empty(); }
    const std::deque<AssetCreationRequest>& creations() const { return creations_; }
    const std::deque<AssetChangeRequest>& changes() const { return changes_; }
    /// Local identifiers, each once, in the order asked.
    const std::vector<std::string>& deletions() const { return deletions_; }

private:
    // deque: references handed out stay valid as more requests are made.
    std::deque<AssetCreationRequest> creations_;
    std::deque<AssetChangeRequest> changes_;
    std::vector<std::string> deletions_;
};

} // namespace photos
