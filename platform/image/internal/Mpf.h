#pragma once
// Multi-Picture Format index (APP2 "MPF\0"): where the secondary images of a
// JPEG file lie, as offsets from the index's own TIFF header.

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace image::internal {

struct MpEntry {
    std::uint32_t attribute = 0; ///< flags and MP type
    std::uint32_t size = 0;
    std::uint32_t offset = 0; ///< from the TIFF header after "MPF\0"; 0 for the first image
};

constexpr std::uint32_t kMpPrimaryAttribute = 0x20030000;   ///< representative, baseline MP primary image
constexpr std::uint32_t kMpSecondaryAttribute = 0x00000000; ///< undefined MP type

/// The whole APP2 payload ("MPF\0" included); its size depends only on the
/// number of entries, so it can be written before the offsets are known.
foundation::Data mpfPayload(const std::vector<MpEntry>& entries);
/// Offset of the TIFF header inside the payload.
constexpr std::size_t kMpfHeaderOffset = 4;

/// The entries of an APP2 payload; nothing when it is no well-formed index.
std::optional<std::vector<MpEntry>> parseMpf(const std::uint8_t* payload, std::size_t size);

} // namespace image::internal
