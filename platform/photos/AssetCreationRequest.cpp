/*
 * Collects what a new asset will be made of. Each addResource overload appends one entry with
 * exactly one source set (bytes, path or unnamed file), in call order.
 */
#include "platform/photos/AssetCreationRequest.h"

#include "platform/photos/LibraryIdentifier.h"

namespace photos {

// The identifier is fixed here, so callers can read it before the change commits.
AssetCreationRequest::AssetCreationRequest()
    : localIdentifier_(makeLibraryIdentifier()), requestDate_(foundation::wallClockNow()) {}

void AssetCreationRequest::addResource(AssetResourceType type, std::vector<std::uint8_t> data,
                                       AssetResourceCreationOptions options) {
    resources_.push_back(Resource{type, std::move(data), std::nullopt, std::move(options), nullptr});
}

void AssetCreationRequest::addResource(AssetResourceType type, const std::filesystem::path& file,
                                       AssetResourceCreationOptions options) {
    // Only the path is kept; the file is neither opened nor checked at this point. The
    // initialisers go by position and must follow the field order of Resource.
    resources_.push_back(Resource{type, std::nullopt, file, std::move(options), nullptr});
}

void AssetCreationRequest::addResource(AssetResourceType type, std::shared_ptr<const UnnamedFile> file,
                                       AssetResourceCreationOptions options) {
    resources_.push_back(Resource{type, std::nullopt, std::nullopt, std::move(options), std::move(file)});
}

} // namespace photos
