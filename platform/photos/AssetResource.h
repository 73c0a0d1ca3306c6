#pragma once
// One file of an asset. The file belongs to the library: read it, never write,
// move or delete it (the library keeps it read-only on disk).

#include "platform/photos/AssetResourceType.h"

#include <filesystem>
#include <string>
#include <utility>

namespace photos {

class AssetResource {
public:
    AssetResource(AssetResourceType type, std::string uniformTypeIdentifier, std::filesystem::path filePath,
                  std::string assetLocalIdentifier, int pixelWidth = 0, int pixelHeight = 0)
        : type_(type), uniformTypeIdentifier_(std::move(uniformTypeIdentifier)),
          filePath_(std::move(filePath)), assetLocalIdentifier_(std::move(assetLocalIdentifier)),
          pixelWidth_(pixelWidth), pixelHeight_(pixelHeight) {}

    AssetResourceType type() const { return type_; }
    const std::string& uniformTypeIdentifier() const { return uniformTypeIdentifier_; }
    /// Absolute path of the file inside the library.
    const std::filesystem::path& filePath() const { return filePath_; }
    const std::string& assetLocalIdentifier() const { return assetLocalIdentifier_; }
    /// The file's own size as displayed; 0 when it gives none (adjustment data).
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }

private:
    AssetResourceType type_;
    std::string uniformTypeIdentifier_;
    std::filesystem::path filePath_;
    std::string assetLocalIdentifier_;
    int pixelWidth_;
    int pixelHeight_;
};

} // namespace photos
