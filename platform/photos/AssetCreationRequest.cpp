#include "platform/photos/AssetCreationRequest.h"

#include "platform/photos/LibraryIdentifier.h"

namespace photos {

AssetCreationRequest::AssetCreationRequest()
    : localIdentifier_(makeLibraryIdentifier()), requestDate_(foundation::wallClockNow()) {}

void AssetCreationRequest::addResource(AssetResourceType type, std::vector<std::uint8_t> data,
                                       AssetResourceCreationOptions options) {
    resources_.push_back(Resource{type, std::move(data), std::nullopt, std::move(options)});
}

void AssetCreationRequest::addResource(AssetResourceType type, const std::filesystem::path& file,
                                       AssetResourceCreationOptions options) {
    resources_.push_back(Resource{type, std::nullopt, file, std::move(options)});
}

} // namespace photos
