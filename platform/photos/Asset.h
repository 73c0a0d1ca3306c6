#pragma once
// One photo (or video) of the library as it was when it was loaded: an
// immutable value. A later change does not alter it; fetch again or follow the
// change details to see the new state.

#include "platform/photos/AssetMediaType.h"
#include "platform/photos/AssetResource.h"
#include "platform/photos/AssetSourceType.h"

#include "platform/foundation/WallClock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace photos {

/// Microseconds since 1970, as the index keeps them: any date through the
/// year 9999 holds.
using Date = foundation::WallTime;

class Asset {
public:
    struct Fields {
        std::int64_t rowId = 0;
        std::string localIdentifier;
        AssetMediaType mediaType = AssetMediaType::image;
        AssetSourceType sourceType = AssetSourceType::userLibrary;
        Date creationDate{};
        int pixelWidth = 0;
        int pixelHeight = 0;
        bool favorite = false;
        std::vector<AssetResource> resources;
    };

    explicit Asset(Fields fields) : f_(std::move(fields)) {}

    /// The library's identifier of the asset; stable for the asset's life.
    const std::string& localIdentifier() const { return f_.localIdentifier; }
    AssetMediaType mediaType() const { return f_.mediaType; }
    AssetSourceType sourceType() const { return f_.sourceType; }
    Date creationDate() const { return f_.creationDate; }
    /// The size of the current version (the edit's rendering when edited).
    int pixelWidth() const { return f_.pixelWidth; }
    int pixelHeight() const { return f_.pixelHeight; }
    bool isFavorite() const { return f_.favorite; }
    /// True while the asset carries an edit (adjustment data and its rendering).
    bool hasAdjustments() const { return resource(AssetResourceType::adjustmentData) != nullptr; }

    /// The files in the library's order: the original first, then the edit's
    /// rendering and its adjustment data.
    const std::vector<AssetResource>& resources() const { return f_.resources; }
    /// The first resource of the type, or null.
    const AssetResource* resource(AssetResourceType type) const {
        for (const auto& r : f_.resources)
            if (r.type() == type) return &r;
        return nullptr;
    }

    /// The row of the asset in the library's index (for the library itself).
    std::int64_t rowId() const { return f_.rowId; }

private:
    Fields f_;
};

using AssetPtr = std::shared_ptr<const Asset>;

} // namespace photos
