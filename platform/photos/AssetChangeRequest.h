#pragma once
// A change to an existing asset, made inside a change block. Setting a
// content-editing output and reverting to the original replace each other:
// the later call wins.

#include "platform/photos/Asset.h"
#include "platform/photos/ContentEditingOutput.h"

#include <optional>
#include <string>

namespace photos {

class AssetChangeRequest {
public:
    explicit AssetChangeRequest(const Asset& asset) : localIdentifier_(asset.localIdentifier()) {}

    void setFavorite(bool favorite) { favorite_ = favorite; }
    void setContentEditingOutput(const ContentEditingOutput& output) {
        output_ = output;
        revert_ = false;
    }
    /// Drops the edit: the rendering and the adjustment data go, the original stays.
    void revertAssetContentToOriginal() {
        revert_ = true;
        output_.reset();
    }

    const std::string& localIdentifier() const { return localIdentifier_; }
    const std::optional<bool>& favorite() const { return favorite_; }
    const std::optional<ContentEditingOutput>& contentEditingOutput() const { return output_; }
    bool revertsToOriginal() const { return revert_; }

private:
    std::string localIdentifier_;
    std::optional<bool> favorite_;
    std::optional<ContentEditingOutput> output_;
    bool revert_ = false;
};

} // namespace photos
