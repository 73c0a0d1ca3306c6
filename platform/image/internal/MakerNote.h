#pragma once
// The maker note of the {MakerApple} dictionary: a small self-contained IFD
// ("Apple iOS" header, big-endian, offsets from the note's start) whose
// entries are keyed by their tag number in decimal.

#include "platform/foundation/PropertyList.h"

#include <optional>
#include <string>
#include <vector>

namespace image::internal {

/// Entries that cannot be stored (dictionaries, nested arrays, non-numeric
/// keys) are left out and named in `warnings`.
foundation::Data encodeMakerNote(const foundation::Dictionary& entries, std::vector<std::string>& warnings);
/// Nothing when the bytes are not such a maker note; bad entries are skipped.
std::optional<foundation::Dictionary> decodeMakerNote(const std::uint8_t* data, std::size_t size);

} // namespace image::internal
