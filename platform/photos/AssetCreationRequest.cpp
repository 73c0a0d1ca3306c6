#include "platform/photos/AssetCreationRequest.h"

#include "platform/photos/LibraryIdentifier.h"

namespace photos {

AssetCreationRequest::AssetCreationRequest()
    : localIdentifier_(makeLibraryIdentifier()),
      // The index keeps microseconds; keep the same here so a fetched asset
      // reports exactly the date it was created with.
      creationDate_(
          std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now())) {}

void AssetCreationRequest::addResource(AssetResourceType type, std::vector<std::uint8_t> data,
                                       AssetResourceCreationOptions options) {
    resources_.push_back(Resource{type, std::move(data), std::nullopt, std::move(options)});
}

void AssetCreationRequest::addResource(AssetResourceType type, const std::filesystem::path& file,
                                       AssetResourceCreationOptions options) {
    resources_.push_back(Resource{type, std::nullopt, file, std::move(options)});
}

} // namespace photos
