#pragma once
// A small reader and writer of HEIF files (ISOBMFF): the items of the meta
// box with their data, properties, property associations and references.
// libheif writes the primary image; this adds the auxiliary images it cannot
// write, and tells the reader an item's orientation. Nothing in the input is
// trusted: every size and offset is checked against the bytes at hand.

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace image::internal {

constexpr std::uint32_t boxType(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

struct HeifItem {
    std::uint32_t id = 0;
    std::uint32_t type = 0;  ///< 'hvc1', 'Exif', 'mime', ... (0 when the entry is too old to say)
    std::string contentType; ///< of 'mime' items
    bool hidden = false;
    foundation::Data infe; ///< the whole item-info entry box, as read or as made
    /// Construction method 0: `data` holds the item's bytes (its extents joined).
    /// Construction method 1: `idatExtents` are offsets into the idat box.
    int constructionMethod = 0;
    foundation::Data data;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> idatExtents;
};

struct HeifReference {
    std::uint32_t type = 0; ///< 'auxl', 'cdsc', 'thmb', 'dimg', ...
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct HeifAssociation {
    std::uint16_t property = 0; ///< 1-based index into `properties`
    bool essential = false;
};

struct HeifContainer {
    foundation::Data ftyp;                   ///< the whole box
    foundation::Data hdlr;                   ///< the whole box
    std::vector<foundation::Data> otherMeta; ///< other meta children, kept as they are (dinf, grpl, ...)
    std::uint32_t primaryID = 0;
    std::vector<HeifItem> items;
    std::vector<foundation::Data> properties; ///< whole property boxes, in ipco order
    std::map<std::uint32_t, std::vector<HeifAssociation>> associations;
    std::vector<HeifReference> references;
    foundation::Data idat; ///< payload

    const HeifItem* item(std::uint32_t id) const;
    std::uint32_t maxItemID() const;
    /// The property box type of a 1-based index, 0 when out of range.
    std::uint32_t propertyType(std::uint16_t index) const;
};

std::optional<HeifContainer> parseHeif(const std::uint8_t* data, std::size_t size, std::string* error);
/// The number of items the file's item information says it has (0 when it
/// cannot be read), without reading them.
std::size_t heifItemCount(const std::uint8_t* data, std::size_t size);
/// ftyp, meta and one mdat with every item's data.
std::optional<foundation::Data> writeHeif(const HeifContainer& container, std::string* error);

/// An infe box (version 2) for a new item.
foundation::Data makeItemInfoEntry(std::uint32_t id, std::uint32_t type, bool hidden,
                                   const std::string& contentType = {});
/// An auxC property box naming the auxiliary type.
foundation::Data makeAuxiliaryTypeProperty(const std::string& urn);

/// The index (1-based) of the item's first property of that type; 0 when none.
std::uint16_t itemProperty(const HeifContainer& container, std::uint32_t itemID, std::uint32_t type);

/// An ispe property box.
foundation::Data makeImageSpatialExtentProperty(std::uint32_t width, std::uint32_t height);
/// The width and height an ispe property box gives.
std::optional<std::pair<std::uint32_t, std::uint32_t>> imageSpatialExtent(const foundation::Data& property);

/// The coded picture size in an HEVC item's decoder configuration (its
/// sequence parameter set), which is what the decoder allocates for whatever
/// the item's ispe says; nothing when it has none or it cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> hevcPictureSize(const HeifContainer& container,
                                                                       std::uint32_t itemID);

struct CleanAperture {
    int x = 0, y = 0, width = 0, height = 0;
};
/// The item's clean aperture (clap) inside a coded picture of the given size;
/// nothing when it has none or the box makes no sense for that size.
std::optional<CleanAperture> itemCleanAperture(const HeifContainer& container, std::uint32_t itemID,
                                               int codedWidth, int codedHeight);

/// The EXIF orientation (1...8) that the item's irot and imir properties
/// amount to; nothing when it has neither.
std::optional<int> itemOrientation(const HeifContainer& container, std::uint32_t itemID);

} // namespace image::internal
