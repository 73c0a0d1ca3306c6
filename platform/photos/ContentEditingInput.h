#pragma once
// What an editing app starts an edit from. When the asset carries an edit
// whose adjustment data the app said it can handle, the input holds that
// adjustment data and the original photo, so the app can redo the edit from
// the start; otherwise it holds no adjustment data and the asset's current
// version (the rendering of an edit it cannot handle, or the original).

#include "platform/photos/AdjustmentData.h"
#include "platform/photos/AssetMediaType.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace photos {

struct ContentEditingInputRequestOptions {
    /// Offered the asset's existing adjustment data. Absent: never handled.
    std::function<bool(const AdjustmentData&)> canHandleAdjustmentData;
};

class ContentEditingInput {
public:
    struct Fields {
        std::string assetLocalIdentifier;
        AssetMediaType mediaType = AssetMediaType::image;
        std::string uniformTypeIdentifier;
        std::filesystem::path fullSizeImagePath;
        std::optional<AdjustmentData> adjustmentData;
        std::filesystem::path editingArea; // where outputs put their rendered files
    };

    explicit ContentEditingInput(Fields fields) : f_(std::move(fields)) {}

    const std::string& assetLocalIdentifier() const { return f_.assetLocalIdentifier; }
    AssetMediaType mediaType() const { return f_.mediaType; }
    /// The type of the file at fullSizeImagePath.
    const std::string& uniformTypeIdentifier() const { return f_.uniformTypeIdentifier; }
    /// The image to edit; a library file, read-only.
    const std::filesystem::path& fullSizeImagePath() const { return f_.fullSizeImagePath; }
    /// The accepted existing adjustment data, or nothing.
    const std::optional<AdjustmentData>& adjustmentData() const { return f_.adjustmentData; }
    const std::filesystem::path& editingArea() const { return f_.editingArea; }

private:
    Fields f_;
};

} // namespace photos
