#pragma once
// How an edit was made, in the editing app's own format. The library keeps it
// with the edit as a resource of the adjustment-data type, stored as a
// property list whose root dictionary holds "adjustmentFormatIdentifier",
// "adjustmentFormatVersion" (strings) and "adjustmentData" (data).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace photos {

struct AdjustmentData {
    std::string formatIdentifier;
    std::string formatVersion;
    std::vector<std::uint8_t> data;

    bool operator==(const AdjustmentData&) const = default;

    /// The stored form (an XML property list).
    std::vector<std::uint8_t> encoded() const;
    /// Reads the stored form; nothing, with a reason in `error`, when the
    /// bytes are not such a property list.
    static std::optional<AdjustmentData> decode(const std::vector<std::uint8_t>& bytes,
                                                std::string* error = nullptr);
};

} // namespace photos
