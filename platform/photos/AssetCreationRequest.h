#pragma once
// A new asset, made inside a change block: its resources come from bytes,
// from a file (copied; the caller's file is left alone), or from an unnamed
// file on the library's disk (named in place). Without a type
// identifier the library recognises the type from the bytes. The pixel size
// is read from the photo's header unless set here.

#include "platform/photos/Asset.h"
#include "platform/photos/AssetResourceType.h"
#include "platform/photos/UnnamedFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace photos {

struct AssetResourceCreationOptions {
    /// "com.adobe.raw-image" for a DNG, ...; absent: recognised from the bytes.
    std::optional<std::string> uniformTypeIdentifier;
};

class AssetCreationRequest {
public:
    struct Resource {
        AssetResourceType type;
        std::optional<std::vector<std::uint8_t>> data;
        std::optional<std::filesystem::path> file;
        AssetResourceCreationOptions options;
        /// Made with PhotoLibrary::makeUnnamedFile and written to its end.
        std::shared_ptr<const UnnamedFile> unnamed;
    };

    AssetCreationRequest();

    void addResource(AssetResourceType type, std::vector<std::uint8_t> data,
                     AssetResourceCreationOptions options = {});
    void addResource(AssetResourceType type, const std::filesystem::path& file,
                     AssetResourceCreationOptions options = {});
    /// The file becomes the library's once the change is recorded, under its
    /// name in the library, without a copy; nothing more is written to it.
    void addResource(AssetResourceType type, std::shared_ptr<const UnnamedFile> file,
                     AssetResourceCreationOptions options = {});

    /// Default: the capture time the photo's file records (DateTimeOriginal
    /// with its sub-seconds and offset), else the moment the request was made.
    void setCreationDate(Date date) { givenCreationDate_ = date; }
    void setFavorite(bool favorite) { favorite_ = favorite; }
    /// For a file whose header gives no size (a movie).
    void setPixelSize(int width, int height) { pixelSize_ = std::make_pair(width, height); }

    /// The identifier the asset gets when the change commits.
    const std::string& localIdentifier() const { return localIdentifier_; }

    const std::vector<Resource>& resources() const { return resources_; }
    /// The date set with setCreationDate, if any.
    const std::optional<Date>& givenCreationDate() const { return givenCreationDate_; }
    /// The moment the request was made: the date of an asset whose file
    /// records no capture time.
    Date requestDate() const { return requestDate_; }
    bool isFavorite() const { return favorite_; }
    const std::optional<std::pair<int, int>>& pixelSize() const { return pixelSize_; }

private:
    std::string localIdentifier_;
    std::vector<Resource> resources_;
    std::optional<Date> givenCreationDate_;
    Date requestDate_;
    bool favorite_ = false;
    std::optional<std::pair<int, int>> pixelSize_;
};

} // namespace photos
