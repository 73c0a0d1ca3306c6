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
    /// Construction method 0, as read: where the bytes lie in the file
    /// (offset, length; a length of 0 runs to the end of the file).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> fileExtents;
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
/// The meta box alone (the whole box): no ftyp, and items of construction
/// method 0 without their data, which lies where their `fileExtents` say.
std::optional<HeifContainer> parseHeifMeta(const std::uint8_t* meta, std::size_t size, std::string* error);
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

struct HevcPicture {
    /// What the decoder allocates, whatever the item's ispe says.
    std::uint64_t codedWidth = 0, codedHeight = 0;
    /// What it hands out: the coded picture cut to its conformance window.
    std::uint64_t width = 0, height = 0;
};
/// The picture in an HEVC item's decoder configuration (its sequence
/// parameter set); nothing when it has none or it cannot be read.
std::optional<HevcPicture> hevcPicture(const HeifContainer& container, std::uint32_t itemID);

/// The output size a grid item's own data gives; nothing when it is no grid
/// or its data is short.
std::optional<std::pair<std::uint64_t, std::uint64_t>> gridOutputSize(const HeifContainer& container,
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

struct PictureSize {
    int width = 0, height = 0;
};
/// What the decoder makes of the item: its HEVC stream's picture, a grid's
/// output. The ispe only when the item's data cannot tell, since decoders go
/// by the stream whatever the ispe claims. Nothing when neither gives a size.
std::optional<PictureSize> itemDecodedSize(const HeifContainer& container, std::uint32_t itemID);
/// The size of the stored picture, before any turn: the decoded size cut to
/// the item's clean aperture.
std::optional<PictureSize> itemPictureSize(const HeifContainer& container, std::uint32_t itemID);

/// The Exif item that describes the item (by a cdsc reference); none when there is none.
const HeifItem* itemExif(const HeifContainer& container, std::uint32_t itemID);

/// The orientation (1...8) the item is shown with: its irot and imir when it
/// has either, else `exifOrientation` (read from its Exif item) when that is
/// one; nothing when neither says. Every reader of HEIF goes by this.
std::optional<int> itemDisplayOrientation(const HeifContainer& container, std::uint32_t itemID,
                                          std::optional<int> exifOrientation);

} // namespace image::internal
